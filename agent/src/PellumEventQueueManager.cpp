/*
 * Bridges "pellum." messages arriving as global events to a platform controller, and sends the
 * rewritten messages back as events on the session queues of the base event queue manager.
 * HandleEvent passes every other global event to MERXEventQueueManager. For a Pellum message it
 * copies the data map and, holding the queue map's lock with poll answers deferred, hands it to
 * the one handler whose type prefix matches. Each handler reads XML from the data string and asks
 * the controller or the queue map. It then splices its answer into the result element or replaces
 * the data with an error, and posts the message to the sender's queue, or, for suite messages, to
 * the named end points or every queue. The controller is made on the main thread at first use,
 * with a dummy when that fails.
 */
#include <talvo_kta/PellumEventQueueManager.h>

#include <cstdarg>
#include <memory>

#include <kqfoundation/io/IKQPath.h>
#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/thread/Runnable.h>
#include <talvo_kta/PellumConsts.h>
#include <talvo_kta/XmlUtils.h>

#include "../platform/PellumControllerLibrary.h"

namespace talvo_kta {

using kqfoundation::thread::KQSynchronized;
using kqfoundation::util::IKQLog;
using kqfoundation::util::KQLog;
using merx::xml::IXPathEvaluator;
using merx::xml::IXPathNode;
using merx::xml::IXPathResult;
namespace Consts = PellumConsts;

namespace {

// Wraps a constant C string, such as a tag or key name, as a string literal object.
IKQString* Str(const char* text)
{
    return KQStringLiteral(text);
}

// The handlers rewrite entries of this copy, so the data map the event carries is left as it was.
IKQMutableMap* MutableCopy(IKQMap* map)
{
    IKQMutableMap* copy = IKQMutableMap::Map(map->Count());
    for (auto* it = map->EntryIterator(); it->HasNext();) {
        IKQMap::Pair pair = it->Next();
        copy->Set(pair.key, pair.value);
    }
    return copy;
}

// "<tag>markup</tag>", autoreleased.
IKQString* Xml(IKQString* markup, const char* tag)
{
    // CreateXml hands back an owned reference; adopting it and passing it to the autorelease pool
    // spares every caller a release.
    return AdoptRef(XmlUtils::CreateXml(markup, Str(tag))).AutoRelease();
}

// "<tag>text</tag>" with the text escaped: ids, paths and names may hold
// anything, and hosts parse the answers.
IKQString* TextXml(IKQString* text, const char* tag)
{
    // Only the text is escaped, before it is wrapped, so the tags themselves stay markup.
    return Xml(XmlUtils::EscapeText(text), tag);
}

IKQString* TrueOrFalse(bool value)
{
    return Str(value ? Consts::TRUE_STRING : Consts::FALSE_STRING);
}

// Reads a string the controller writes into a buffer of the size it gave.
// The buffer has one more zeroed byte than asked for, so that a controller
// that forgets the terminator cannot make the copy run past it.
template<class Fill> IKQString* ReadControllerText(unsigned long size, Fill fill)
{
    // The () zero-fills all size + 1 bytes; a size of 0 still gives a one-byte buffer, read as an
    // empty string.
    std::unique_ptr<char[]> buffer(new char[size + 1]());
    fill(buffer.get());
    // Re-zeroed after fill in case the controller wrote into the extra byte as well.
    buffer[size] = '\0';
    return IKQString::UTF8String(buffer.get());
}

}

PellumEventQueueManager::PellumEventQueueManager()
{
    // When log setup fails, m_log stays empty and Log drops every message instead of construction
    // failing.
    try {
        IKQString* path = kqfoundation::io::IKQPath::Concat(
            kqfoundation::system::IKQEnvironment::Instance()->WorkingDirectory(), KQSTR("logs/Pellum.log"));
        IKQLog* log = IKQLog::FileLog(path, false);
        log->SetLogLevel(KQLog::Default()->LogLevel());
        m_log = log;
    } catch (...) {
        KQLog::Error("Unable to setup Pellum logging.");
        m_log.Reset();
    }
}

PellumEventQueueManager::~PellumEventQueueManager()
{
    // This object owns the controller, whether it is the platform one or the dummy.
    delete m_controller;
}

void PellumEventQueueManager::Log(Level level, const char* format, ...)
{
    if (!m_log)
        return;
    // va_end runs on both paths, including before an exception from the log is rethrown.
    va_list arguments;
    va_start(arguments, format);
    try {
        m_log->Log(level, format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
}

void PellumEventQueueManager::HandleEvent(IEvent* event)
{
    // Looked up once: every dispatch passes here, and a literal's lookup
    // takes a lock all of them would share.
    static IKQString* const s_globalEvent = Str(IMERXEvent::kGlobalEventType);
    static IKQString* const s_typeKey = Str(Consts::TYPE_KEY);
    static IKQString* const s_pellumPrefix = Str(Consts::PELLUM_EVENT_TYPE_PREFIX);
    // Events of any other type are ignored here and are not passed on to the base manager either.
    if (!event->GetType()->Equals(s_globalEvent))
        return;
    IKQMap* data = event->GetData();
    if (!data) {
        Log(IKQLog::ERROR, "Invalid PellumMessage - no Data: %@", event);
        return;
    }
    // Read from the event itself: only the bridge's own messages are copied
    // (to be rewritten), not every broadcast.
    IKQString* messageType = OptionalValue<IKQString>(data, s_typeKey);
    if (!messageType) {
        Log(IKQLog::ERROR, "Message has no type.");
        return;
    }
    // The base manager takes the queue map's lock itself and broadcasts the event as it is.
    if (!messageType->HasPrefix(s_pellumPrefix)) {
        MERXEventQueueManager::HandleEvent(event);
        return;
    }
    IKQMutableMap* message = MutableCopy(data);
    if (!message) {
        Log(IKQLog::ERROR, "Invalid PellumMessage - invalid Data: %@", data);
        return;
    }
    // The answers go out once this handler's own objects (XPath documents
    // among them) are gone: a client that has its answer finds the agent
    // done with the request.
    DeferredAnswers answers;
    {
        // Destruction runs in reverse order: the deferring scope ends first, then the lock is
        // released, then the pool drains. Only after that does Send answer the polls, outside the
        // lock.
        kqfoundation::base::AutoReleasePoolScope pool;
        KQSynchronized sync(Queues());
        // While this scope is set, Offer adds the answers for parked polls to answers instead of
        // sending them at once.
        DeferredAnswers::Scope deferring(*this, answers);
        InitializeSenderQueue(event);
        HandlePellumMessage(message, messageType);
        // Wakes waiters on the queue map's monitor while it is still held.
        sync.NotifyAll();
    }
    // Send swaps the list out, so the destructor's own Send finds it empty; it still sends if an
    // exception skips this line.
    answers.Send();
}

void PellumEventQueueManager::HandlePellumMessage(IKQMutableMap* message, IKQString* messageType)
{
    Log(IKQLog::INFO, "Handling Pellum event: %@", message);
    // By prefix, in this order: the first that matches handles the message.
    static constexpr struct {
        const char* type;
        void (PellumEventQueueManager::*handler)(IKQMutableMap*);
    } kHandlers[] = {
        { Consts::SUITEMESSAGE_EVENT_TYPE, &PellumEventQueueManager::SuiteMessage },
        { Consts::GETTARGETSPECIFIERS_EVENT_TYPE, &PellumEventQueueManager::GetTargetSpecifiers },
        { Consts::GETENDPOINTS_EVENT_TYPE, &PellumEventQueueManager::GetEndPoints },
        { Consts::GETAPPPATH_EVENT_TYPE, &PellumEventQueueManager::GetAppPath },
        { Consts::ISAPPRUNNING_EVENT_TYPE, &PellumEventQueueManager::IsAppRunning },
        { Consts::ISAPPINSTALLED_EVENT_TYPE, &PellumEventQueueManager::IsAppInstalled },
        { Consts::LAUNCHAPP_EVENT_TYPE, &PellumEventQueueManager::LaunchApp },
    };
    bool handled = false;
    for (const auto& entry : kHandlers) {
        if (messageType->HasPrefix(Str(entry.type))) {
            (this->*entry.handler)(message);
            handled = true;
            break;
        }
    }
    // An unmatched type is only logged, and the sender gets no reply.
    if (!handled)
        Log(IKQLog::ERROR, "Unable to handle Pellum event with type: %@", messageType);
}

// Returns the data string as a mutable string; SetResult edits it and stores it back under the
// data key.
IKQMutableString* PellumEventQueueManager::GetData(IKQMutableMap* message)
{
    IKQString* data = OptionalValue<IKQString>(message, Str(Consts::DATA_KEY));
    if (!data) {
        // This goes to the default log; the callers log the same failure again to the Pellum log.
        KQLog::Error("Invalid data in event: %@", message);
        return nullptr;
    }
    return data->MutableString();
}

bool PellumEventQueueManager::SetResult(IKQMutableMap* message, IKQString* value)
{
    IKQMutableString* data = GetData(message);
    if (!data) {
        Log(IKQLog::ERROR, "Invalid data in event: %@", message);
        return false;
    }
    // An empty shorthand result tag is looked for first; only without one is the full open and
    // close element searched for.
    Ref<IKQString> target = AdoptRef(XmlUtils::CreateXmlShorthandEmptyTag(Str(Consts::RESULT_TAG)));
    if (data->Find(target).location < 0) {
        Ref<IKQString> open = AdoptRef(XmlUtils::CreateXmlOpenTag(Str(Consts::RESULT_TAG)));
        Ref<IKQString> close = AdoptRef(XmlUtils::CreateXmlCloseTag(Str(Consts::RESULT_TAG)));
        kqfoundation::util::KQRange openAt = data->Find(open);
        // The close tag that ends the element: the first one after the open tag.
        kqfoundation::util::KQRange closeAt = openAt.location < 0
            ? openAt
            : data->Find(close, kqfoundation::util::KQRange(openAt.End(), data->Length() - openAt.End()));
        if (openAt.location < 0 || closeAt.location < 0) {
            Log(IKQLog::ERROR, "Unable to find result element in event: %@", message);
            return false;
        }
        target = data->SubString(openAt.location, closeAt.End());
    }
    // The value goes in as markup, not as text: callers escape plain text themselves with TextXml
    // or EscapeText.
    data->FindAndReplace(target, Xml(value, Consts::RESULT_TAG));
    message->Set(Str(Consts::DATA_KEY), data->ToImmutable());
    return true;
}

bool PellumEventQueueManager::SetError(IKQMutableMap* message, IKQString* error, IKQString* fault)
{
    // Only a message that has a data string gets an error. Its data is replaced whole, with error
    // and fault inserted as given; fault may be markup.
    if (!OptionalValue<IKQString>(message, Str(Consts::DATA_KEY)))
        return false;
    message->Set(Str(Consts::DATA_KEY),
        IKQString::Format("<data><error>%@</error><fault>%@</fault></data>", error, fault));
    // The type also changes, so the sender receives an error message in place of a reply of the
    // request's type.
    message->Set(Str(Consts::TYPE_KEY), Str(Consts::ERRORMESSAGE_EVENT_TYPE));
    return true;
}

void PellumEventQueueManager::RouteToSender(IKQMutableMap* message)
{
    IKQString* sessionId = OptionalValue<IKQString>(message, Str(Consts::SESSIONID_KEY));
    if (!sessionId) {
        Log(IKQLog::ERROR, "No session ID in message: %@", message);
        return;
    }
    IEvent* event = IEvent::Event(KQStringLiteral(IMERXEvent::kGlobalEventType), message);
    // A missing sender queue gives null, and AddEventToQueue answers false for it, so a vanished
    // sender is only logged.
    auto* queue = dynamic_cast<IEventQueue*>(Queues()->Get(sessionId));
    // AddEventToQueue offers with no claims list; inside HandleEvent's deferring scope, an answer
    // to a parked poll joins the deferred list.
    if (AddEventToQueue(event, queue)->BoolValue())
        Log(IKQLog::INFO, "Sent Pellum event: %@", message);
    else
        Log(IKQLog::INFO, "Unable to route Pellum event to sender: %@", message);
}

// ok is false when SetResult or SetError failed; the message is then dropped with a log entry.
void PellumEventQueueManager::Answer(bool ok, IKQMutableMap* message)
{
    if (ok)
        RouteToSender(message);
    else
        Log(IKQLog::ERROR, "Invalid data in event: %@", message);
}

// --- Controller ---

PellumEventQueueManager::IPellumController* PellumEventQueueManager::GetPellumController()
{
    // Reached from HandlePellumMessage only with the queue map locked, so two first uses cannot
    // both create a controller.
    if (m_controller)
        return m_controller;
    kqfoundation::system::IKQRunLoop::RunOnMainThread(
        kqfoundation::thread::MakeRunnable(this, &PellumEventQueueManager::CreatePellumController), true);
    if (!m_controller) {
        KQLog::Error("Failed to create IPellumController, falling back to the dummy IPellumController...");
        // The dummy stays for the rest of this object's life; creation is not tried again.
        m_controller = new DummyPellumController();
    }
    return m_controller;
}

void PellumEventQueueManager::CreatePellumController()
{
    try {
        // Any exception is logged and leaves m_controller null, which makes GetPellumController
        // fall back to the dummy.
        m_controller = platform::CreatePellumController();
    } catch (const kqfoundation::base::IKQException& error) {
        KQLog::Error("%@", error.What());
        KQLog::Error("Failed to create IPellulController.");
        m_controller = nullptr;
    } catch (...) {
        KQLog::Error("Failed to create IPellulController.");
        m_controller = nullptr;
    }
}

void PellumEventQueueManager::GetTargetSpecifiers(IKQMutableMap* message)
{
    IPellumController* controller = GetPellumController();
    IKQMutableString* list = IKQMutableString::String();
    unsigned long count = controller->GetSpecifierCount();
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long size = controller->GetSpecifierSize(i);
        // The lambda runs inside ReadControllerText before the loop advances, so its capture of i
        // by reference reads the current index.
        IKQString* specifier = ReadControllerText(size, [&](char* buffer) { controller->GetSpecifier(i, buffer); });
        // Each specifier is escaped in its own element; the result holds these elements with no
        // outer tag.
        list->Append(TextXml(specifier, Consts::SPECIFIER_TAG));
    }
    Answer(SetResult(message, list), message);
}

IKQString* PellumEventQueueManager::RequiredSpecifier(IKQMutableMap* message, const char* operation)
{
    IKQMutableString* data = GetData(message);
    if (!data) {
        Log(IKQLog::ERROR, "Invalid data in event: %@", message);
        return nullptr;
    }
    IKQString* specifier = XmlUtils::GetXmlValue(data, Str(Consts::SPECIFIER_TAG));
    // An empty specifier is refused just like a missing one, and the sender gets no reply.
    if (!specifier || specifier->IsEmpty()) {
        Log(IKQLog::ERROR, "Invalid XML in %s message data: %@", operation, data);
        return nullptr;
    }
    return specifier;
}

void PellumEventQueueManager::GetAppPath(IKQMutableMap* message)
{
    IKQString* specifier = RequiredSpecifier(message, "GetAppPath");
    if (!specifier)
        return;
    IPellumController* controller = GetPellumController();
    const char* name = specifier->UTF8String();
    unsigned long size = controller->GetAppPathSize(name);
    bool ok;
    // Sizes 0 and 1 both count as no path: the app is reported not installed, with the escaped
    // specifier as the fault.
    if (size < 2) {
        ok = SetError(message, Str(Consts::APP_NOT_INSTALLED_ERROR), TextXml(specifier, Consts::SPECIFIER_TAG));
    } else {
        IKQString* path = ReadControllerText(size, [&](char* buffer) { controller->GetAppPath(name, buffer); });
        // The path is escaped because SetResult inserts its value as markup.
        ok = SetResult(message, XmlUtils::EscapeText(path));
    }
    Answer(ok, message);
}

void PellumEventQueueManager::IsAppRunning(IKQMutableMap* message)
{
    IKQString* specifier = RequiredSpecifier(message, "IsAppRunning");
    if (!specifier)
        return;
    bool running = GetPellumController()->IsAppRunning(specifier->UTF8String());
    Answer(SetResult(message, TrueOrFalse(running)), message);
}

void PellumEventQueueManager::IsAppInstalled(IKQMutableMap* message)
{
    IKQString* specifier = RequiredSpecifier(message, "IsAppInstalled");
    if (!specifier)
        return;
    bool installed = GetPellumController()->IsAppInstalled(specifier->UTF8String());
    Answer(SetResult(message, TrueOrFalse(installed)), message);
}

void PellumEventQueueManager::LaunchApp(IKQMutableMap* message)
{
    IKQMutableString* data = GetData(message);
    if (!data) {
        Log(IKQLog::ERROR, "Invalid data in event: %@", message);
        return;
    }
    // The three elements are read with an XPath evaluator. Focus and the command line may be empty
    // but must be present.
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(data->UTF8String());
    IKQString* specifier = nullptr;
    IKQString* focus = nullptr;
    IKQString* cmdLine = nullptr;
    if (evaluator->IsValid()) {
        specifier = XmlUtils::GetXmlValueFromEvaluator(evaluator, Str(Consts::SPECIFIER_TAG));
        focus = XmlUtils::GetXmlValueFromEvaluator(evaluator, Str(Consts::FOCUS_TAG));
        cmdLine = XmlUtils::GetXmlValueFromEvaluator(evaluator, Str(Consts::CMD_LINE_TAG));
    }
    // Any failure is only logged, and the sender gets no reply.
    if (!specifier || specifier->IsEmpty() || !focus || !cmdLine) {
        Log(IKQLog::ERROR, "Invalid XML in LaunchApp message data: %@", data);
        return;
    }
    // Focus is on only when its text equals the true string exactly; any other text turns it off.
    bool launched = GetPellumController()->LaunchApp(
        specifier->UTF8String(), focus->Equals(Str(Consts::TRUE_STRING)), cmdLine->UTF8String());
    Answer(SetResult(message, TrueOrFalse(launched)), message);
}

// --- End points and suite messages ---

IKQString* PellumEventQueueManager::CreateEndPointXml(IKQString* endPointId, IKQString* appId)
{
    // A null app id becomes an empty element, so every end point has both child elements.
    IKQString* content = IKQString::Format(
        "%@%@", TextXml(endPointId, Consts::ENDPOINT_ID_TAG), TextXml(appId ? appId : KQSTR(""), Consts::APP_ID_TAG));
    // The caller adopts the returned owned reference.
    return XmlUtils::CreateXml(content, Str(Consts::ENDPOINT_TAG));
}

void PellumEventQueueManager::GetEndPoints(IKQMutableMap* message)
{
    IKQString* sessionId = OptionalValue<IKQString>(message, Str(Consts::SESSIONID_KEY));
    if (!sessionId) {
        Log(IKQLog::ERROR, "No session ID in GetEndPoints message: %@", message);
        return;
    }
    IKQMutableString* list = IKQMutableString::String();
    // Stays empty when the asking session has no live queue, giving an empty source element.
    Ref<IKQString> source(KQSTR(""));
    // A snapshot: stale queues leave the map during the walk.
    Ref<IKQMap> queues = AdoptRef(Queues()->Copy());
    for (auto* it = queues->EntryIterator(); it->HasNext();) {
        IKQMap::Pair pair = it->Next();
        auto* name = dynamic_cast<IKQString*>(pair.key);
        auto* queue = dynamic_cast<IEventQueue*>(pair.value);
        // RemoveIfStale takes a stale queue out of the live map and returns true, so stale queues
        // are never listed.
        if (!name || !queue || RemoveIfStale(queue)->BoolValue())
            continue;
        Ref<IKQString> endPoint = AdoptRef(CreateEndPointXml(name, queue->GetAppId()));
        list->Append(endPoint);
        // The asker's own end point appears both in the list and as the source.
        if (name->Equals(sessionId))
            source = endPoint;
    }
    // The result is the end points element followed by the source element.
    IKQString* answer = IKQString::Format("%@%@", Xml(list, Consts::ENDPOINTS_TAG), Xml(source, Consts::SOURCE_TAG));
    Answer(SetResult(message, answer), message);
}

IKQList* PellumEventQueueManager::GetDestinations(IKQString* data)
{
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(data->UTF8String());
    if (evaluator->IsValid()) {
        IXPathResult* destinations = evaluator->Evaluate(Str(Consts::DESTINATIONS_TAG));
        if (destinations->IsValid()) {
            // An empty destinations element means broadcast; it returns an empty list, distinct
            // from the null that means invalid XML.
            if (destinations->GetNodes()->Count() == 0)
                return IKQMutableList::List();
            // Only the first destinations element counts; its end point children are returned as
            // nodes.
            IXPathNode* first = destinations->GetFirstNode();
            if (first->IsValid()) {
                IXPathResult* endPoints = first->Evaluate(Str(Consts::ENDPOINT_TAG));
                if (endPoints->IsValid())
                    return endPoints->GetNodes();
            }
        }
    }
    Log(IKQLog::ERROR, "Invalid XML in destinations data: %@", data);
    return nullptr;
}

bool PellumEventQueueManager::SendToDestination(IXPathNode* endPoint, IEvent* event)
{
    // The text of the end point's first id element names the target queue.
    IXPathNode* id = endPoint->Evaluate(Str(Consts::ENDPOINT_ID_TAG))->GetFirstNode();
    IKQString* name = id->IsValid() ? id->AsString() : nullptr;
    if (!name) {
        Log(IKQLog::ERROR, "Invalid XML in data: %@", endPoint->DumpNode());
        return false;
    }
    auto* queue = dynamic_cast<IEventQueue*>(Queues()->Get(name));
    // False when no queue has that name or the queue has gone stale; the caller collects these end
    // points as failed.
    if (!AddEventToQueue(event, queue)->BoolValue())
        return false;
    Log(IKQLog::INFO, "Sent targeted Pellum event: %@ to: %@", event->GetData(), name);
    return true;
}

bool PellumEventQueueManager::SetUnreachableDestinationErrorEvent(IKQMutableMap* message, IKQList* failed)
{
    IKQMutableString* fault = IKQMutableString::String();
    for (int32_t i = 0; i < failed->Count(); ++i) {
        // The failed end points' markup is joined into one fault.
        if (IKQString* xml = static_cast<IXPathNode*>(failed->Get(i))->DumpNode())
            fault->Append(xml);
    }
    return SetError(message, Str(Consts::DESTINATION_UNREACHABLE_ERROR), fault);
}

void PellumEventQueueManager::SuiteMessage(IKQMutableMap* message)
{
    IKQMutableString* data = GetData(message);
    if (!data) {
        Log(IKQLog::ERROR, "Invalid data in event: %@", message);
        return;
    }
    // Null means invalid XML, already logged by GetDestinations, and the sender gets no reply.
    IKQList* destinations = GetDestinations(data);
    if (!destinations)
        return;
    // What the receivers get: the message as the sender wrote it.
    IEvent* event = IEvent::Event(KQStringLiteral(IMERXEvent::kGlobalEventType), message);
    if (destinations->Count() == 0) {
        // Every queue that is not stale is offered the event, the sender's own included.
        BroadcastEvent(event);
        Log(IKQLog::INFO, "Sent broadcast Pellum event: %@", message);
        return;
    }
    IKQMutableList* failed = IKQMutableList::List();
    for (int32_t i = 0; i < destinations->Count(); ++i) {
        auto* endPoint = dynamic_cast<IXPathNode*>(destinations->Get(i));
        // A node that is not valid is skipped: it is neither sent to nor reported as failed.
        if (!endPoint || !endPoint->IsValid())
            continue;
        if (!SendToDestination(endPoint, event))
            failed->Add(endPoint);
    }
    // When every delivery succeeds, the sender gets no reply.
    if (failed->Count() == 0)
        return;
    // On a partial failure the sender gets one error naming every unreachable end point; the
    // reachable ones already have the event.
    if (SetUnreachableDestinationErrorEvent(message, failed))
        RouteToSender(message);
    else
        Log(IKQLog::ERROR, "Invalid data in event: %@", message);
}

}
