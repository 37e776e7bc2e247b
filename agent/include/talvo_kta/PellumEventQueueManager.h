#pragma once
// The event-queue manager with the application bridge: events whose client
// type begins with "pellum." are answered here instead of broadcast. They
// ask for the applications the controller knows, an application's path,
// whether it is installed or running, to launch it, for the end points (the
// live session queues) and to send a message to chosen end points. Answers
// are the sender's message with its XML "data" rewritten, put back into the
// sender's queue. The bridge writes its own log, "logs/Pellum.log" below the
// working directory.
//
// The controller is loaded on first use, on the main thread (see
// PellumControllerLibrary.h); when that fails, a dummy that answers "no" to
// everything takes its place for good. Controller calls are made under the
// queues monitor, one at a time.

#include <kqfoundation/util/IKQLog.h>
#include <merx/xml/XPath.h>
#include <talvo/pellum/api/IPellumController.h>
#include <talvo_kta/MERXEventQueueManager.h>

namespace talvo_kta {

class PellumEventQueueManager final : public MERXEventQueueManager {
public:
    using IPellumController = talvo::pellum::api::IPellumController;
    using Level = kqfoundation::util::IKQLog::Level;

    // Answers "no" to every question.
    class DummyPellumController final : public IPellumController {
    public:
        bool LaunchApp(const char*, bool, const char*) const override { return false; }
        bool IsAppInstalled(const char*) const override { return false; }
        bool IsAppRunning(const char*) const override { return false; }
        bool IsAppRunningByName(const char*) const override { return false; }
        unsigned long GetAppPathSize(const char*) const override { return 0; }
        void GetAppPath(const char*, char*) const override { }
        unsigned long GetSpecifierCount() const override { return 0; }
        unsigned long GetSpecifierSize(unsigned long) const override { return 0; }
        void GetSpecifier(unsigned long, char*) const override { }
        void SetSourceSpecifier(const char*) override { }
        void SetGroup(const char*) override { }
        pid_t GetProcessId(const char*) const override { return -1; }
    };

    PellumEventQueueManager();
    ~PellumEventQueueManager() override;

    void HandleEvent(IEvent* event) override;

    // The message's "data" text as a mutable copy; null (logged) when absent.
    IKQMutableString* GetData(IKQMutableMap* message);
    // The end point nodes of the first "destinations" element (a list, maybe
    // empty); null (logged) when the data cannot be read.
    IKQList* GetDestinations(IKQString* data);
    bool SendToDestination(merx::xml::IXPathNode* endPoint, IEvent* event);
    // Replaces "data" with the error document and the type with "pellum.ErrorMessage".
    bool SetError(IKQMutableMap* message, IKQString* error, IKQString* fault);
    bool SetUnreachableDestinationErrorEvent(IKQMutableMap* message, IKQList* failed);
    void RouteToSender(IKQMutableMap* message);
    void SuiteMessage(IKQMutableMap* message);
    // Fills the "result" element of "data" with `value`, which is markup
    // (text goes through XmlUtils::EscapeText first).
    bool SetResult(IKQMutableMap* message, IKQString* value);
    void GetEndPoints(IKQMutableMap* message);
    // The controller, made on first use.
    IPellumController* GetPellumController();
    void CreatePellumController();
    void GetTargetSpecifiers(IKQMutableMap* message);
    void GetAppPath(IKQMutableMap* message);
    void IsAppRunning(IKQMutableMap* message);
    void IsAppInstalled(IKQMutableMap* message);
    void LaunchApp(IKQMutableMap* message);
    // "<endPoint><endPointId>id</endPointId><appId>app</appId></endPoint>" (owned).
    IKQString* CreateEndPointXml(IKQString* endPointId, IKQString* appId);
    // Writes to the bridge's log only; nothing without one.
    void Log(Level level, const char* format, ...);

private:
    // The handler for the message's type, under the queues monitor.
    void HandlePellumMessage(IKQMutableMap* message, IKQString* messageType);
    // Routes an answer, or logs that the message could not carry one.
    void Answer(bool ok, IKQMutableMap* message);
    // The specifier of an application query; null (logged with `operation`) when missing.
    IKQString* RequiredSpecifier(IKQMutableMap* message, const char* operation);

    Ref<kqfoundation::util::IKQLog> m_log;
    IPellumController* m_controller = nullptr;
};

}
