#pragma once
// The calling side's view of one call and its answer.

#include <kqfoundation/base/Ref.h>

namespace kqfoundation::ncomm {

class INCRequest : public IKQType {
public:
    using IKQType::IKQType;
    virtual data::IKQString* Call() = 0;
    // Filled by the caller before Execute (borrowed).
    virtual data::IKQMutableMap* Params() = 0;
    // Seconds the call may take on its pipe; 0 waits indefinitely.
    virtual double Timeout() = 0;
    virtual void SetTimeout(double seconds) = 0;

    // A request with empty parameters (autoreleased); KQNullPtr for a null call.
    static INCRequest* Request(data::IKQString* call);
};

class NCRequest final : public INCRequest {
public:
    explicit NCRequest(data::IKQString* call);
    data::IKQString* Call() override { return m_call.Get(); }
    data::IKQMutableMap* Params() override { return m_params.Get(); }
    double Timeout() override { return m_timeout; }
    void SetTimeout(double seconds) override { m_timeout = seconds; }
    // "<NCRequest 0x…> { call = …, params = … }".
    void Describe(data::IKQStringAppender& out) const override;

private:
    Ref<data::IKQString> m_call;
    Ref<data::IKQMutableMap> m_params;
    double m_timeout = 0;
};

class INCResult : public IKQType {
public:
    using IKQType::IKQType;
    virtual data::IKQString* Call() = 0;
    virtual data::IKQMap* Results() = 0;
};

class NCResult final : public INCResult {
public:
    NCResult(data::IKQString* call, data::IKQMap* results);
    data::IKQString* Call() override { return m_call.Get(); }
    data::IKQMap* Results() override { return m_results.Get(); }
    // "<NCResult 0x…> { call = …, results = … }".
    void Describe(data::IKQStringAppender& out) const override;

private:
    Ref<data::IKQString> m_call;
    Ref<data::IKQMap> m_results;
};

// Receives progress reports, on the calling thread between reads. Throwing
// KQAbort cancels the call.
class INCListener {
public:
    virtual ~INCListener() = default;
    virtual void OnProgress(INCRequest* request, data::IKQString* taskname, double progress) = 0;
};

}
