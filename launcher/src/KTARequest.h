#pragma once
// One structured call to the agent over the control service: build the
// request (call name, "kta.serviceId" and the subclass's parameters), execute
// it, hand the result map to the subclass.

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/ncomm/INCRequest.h>
#include <kqfoundation/ncomm/INCService.h>
#include <kqfoundation/thread/IKQRunnable.h>

#include <ostrel/launcher.h>

namespace merx::servicemgr::library {

class IKTARequest : public kqfoundation::thread::IKQRunnable {
public:
    using IKQRunnable::IKQRunnable;
    virtual void Execute() = 0;
};

class KTARequest : public IKTARequest {
public:
    KTARequest(const char* call, const char* serviceId);

    void Run() override { }
    void Execute() override;

protected:
    // The control service (autoreleased).
    virtual kqfoundation::ncomm::INCService* Service(bool recreate, double timeout);
    virtual kqfoundation::ncomm::INCRequest* BuildRequest();
    // Adds the call's own parameters.
    virtual void AddParameters(kqfoundation::data::IKQMutableMap*) { }
    virtual void HandleResults(kqfoundation::data::IKQMap* results) = 0;

    kqfoundation::data::IKQString* CallName() const { return m_call.Get(); }

private:
    kqfoundation::Ref<kqfoundation::data::IKQString> m_call;
    kqfoundation::Ref<kqfoundation::data::IKQString> m_serviceId;
};

// Parameters as name/value pairs of C strings (null values are skipped).
struct Parameter {
    const char* name;
    const char* value;
};

// The identity calls: fills a StatusData from "status" and "message".
class KTANewStatusRequest : public KTARequest {
public:
    KTANewStatusRequest(const char* call, const char* serviceId, StatusData* status);

protected:
    void HandleResults(kqfoundation::data::IKQMap* results) override;

private:
    StatusData* m_status;
};

// An identity call with string parameters.
class ZAMStringParamsRequest final : public KTANewStatusRequest {
public:
    ZAMStringParamsRequest(const char* call, const char* serviceId, StatusData* status,
        std::initializer_list<Parameter> parameters);

protected:
    void AddParameters(kqfoundation::data::IKQMutableMap* params) override;

private:
    kqfoundation::Ref<kqfoundation::data::IKQMutableMap> m_parameters;
};

class ZAMConnectRequest final : public KTANewStatusRequest {
public:
    ZAMConnectRequest(const char* serviceId, StatusData* status, bool productCycleInfo);

protected:
    void AddParameters(kqfoundation::data::IKQMutableMap* params) override;

private:
    bool m_productCycleInfo;
};

class DispatchEventRequest final : public KTANewStatusRequest {
public:
    DispatchEventRequest(const char* serviceId, const EventData* event, StatusData* status);

protected:
    void AddParameters(kqfoundation::data::IKQMutableMap* params) override;

private:
    const EventData* m_event;
};

class CheckForUpdatesRequest final : public KTARequest {
public:
    CheckForUpdatesRequest(const char* serviceId, const char* url, const char* etag, UpdateExtensionsData* out);

protected:
    void AddParameters(kqfoundation::data::IKQMutableMap* params) override;
    void HandleResults(kqfoundation::data::IKQMap* results) override;

private:
    kqfoundation::Ref<kqfoundation::data::IKQString> m_url;
    kqfoundation::Ref<kqfoundation::data::IKQString> m_etag;
    UpdateExtensionsData* m_out;
};

// Starts the polling thread; Run is the polling loop.
class RegisterForEventsRequest final : public KTARequest {
public:
    RegisterForEventsRequest(const char* serviceId, EventCallback callback, void* context);

    // KQIllegalArgument "RegisterForEventsRequest called without callback handler".
    void Execute() override;
    void Run() override;

protected:
    kqfoundation::ncomm::INCService* Service(bool recreate, double timeout) override;
    void AddParameters(kqfoundation::data::IKQMutableMap* params) override;
    void HandleResults(kqfoundation::data::IKQMap* results) override;

private:
    void Deliver();
    bool PauseAfterFailure(double seconds);

    EventCallback m_callback;
    void* m_context;
    bool m_recreate = false;
    double m_startTimeout = 120.0;
    // What the last wait response carried.
    int32_t m_status = 0;
    kqfoundation::Ref<kqfoundation::data::IKQString> m_message;
    kqfoundation::Ref<kqfoundation::data::IKQList> m_events;
    // The event in the callback's hands (the callback frees its strings). Kept
    // here rather than on the polling thread's stack: a child forked meanwhile
    // has no such thread, and keeps the event with the rest of the parent's
    // state it abandons instead of losing it.
    EventData m_delivering {};
};

}
