/*
 * Implements the ping, send, listen and check-updates commands. Each Run function parses its
 * options with ParseOrHelp and checks CheckAgentCanAnswer before touching the agent. It then calls
 * the client library, or for ping the messaging layer directly, and maps the outcome to an exit
 * code. Calls through the library are followed by Terminate2. For listen, OnEvent is called with a
 * Received that RunListen also reads, so the two share its queue under its mutex.
 */
#include "AgentCommands.h"

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <deque>
#include <mutex>
#include <ostream>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/ncomm/DriveChannelFactories.h>
#include <kqfoundation/ncomm/INCService.h>

#include <ostrel/launcher.h>

#include "AgentDiagnosis.h"
#include "ExitCodes.h"
#include "LibraryOutput.h"
#include "Options.h"
#include "ValueJson.h"

namespace ostrelctl {

namespace {

using Clock = std::chrono::steady_clock;

// Used whenever --service is absent; it is passed as the first argument of DispatchEvent,
// RegisterForEvents and CheckForUpdates.
constexpr const char* kDefaultService = "ostrelctl";

// Shared option specs: long name, short letter (0 for none), value name (nullptr for a flag) and
// help text. They are reused by several commands' spec lists.
const OptionSpec kHelp { "help", 'h', nullptr, "this text" };
const OptionSpec kService { "service", 0, "ID", "the service id to call as (default: ostrelctl)" };
const OptionSpec kLibraryLog { "library-log", 0, "FILE", "append the client library's own log lines to FILE" };

// Stops before a call that cannot succeed: the agent neither answers nor can
// be started. Returns -1 to go on, else the exit code.
int CheckAgentCanAnswer(CommandContext& context, const char* attempt)
{
    // agentStartProblem is empty when the agent answers or its program is there to be started.
    std::string problem = agentStartProblem();
    if (problem.empty())
        return -1;
    // For example: "ostrelctl: the agent cannot be pinged: the agent is not running and there is
    // no agent program at …".
    context.err << context.programName << ": " << attempt << ": " << problem << "\n";
    // Any exit code is non-negative, so callers' "code >= 0" test returns it and stops.
    return kExitAgent;
}

double MillisecondsSince(Clock::time_point start)
{
    // A double millisecond duration keeps fractions, for example 0.37 ms for a quick round trip.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- ping ---

int RunPing(CommandContext& context)
{
    const char* usage = "Usage: ostrelctl ping [--timeout SECONDS]";
    std::vector<OptionSpec> specs { kHelp, { "timeout", 0, "SECONDS", "how long the agent may take to start (default 120)" } };
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage, "Starts the agent when it is not running and checks that it answers.", specs, options); code >= 0)
        return code;
    // A non-numeric value such as "abc" reads as 0, which the next check rejects as a usage error.
    double timeout = std::atof(options.value("timeout", "120").c_str());
    if (timeout <= 0)
        return UsageError(context, usage, "--timeout must be a positive number of seconds");
    if (int code = CheckAgentCanAnswer(context, "the agent cannot be pinged"); code >= 0)
        return code;
    using namespace kqfoundation;
    // Progress lines of the messaging layer are not for people at a prompt.
    util::KQLog::Default()->SetLogLevel(util::IKQLog::ERROR);
    // Taken before the factory is made, so "first answer" includes any time spent starting the
    // agent.
    Clock::time_point start = Clock::now();
    try {
        base::AutoReleasePoolScope pool;
        ambry::IKQDriveSupport* drive = ambry::IKQDriveSupport::GetDorInstance();
        data::IKQMutableList* arguments = data::IKQMutableList::List();
        arguments->Add(KQSTR("-launchedbymerx"));
        // The launching factory starts the agent with these arguments when needed; the usage text
        // gives timeout as how long that start may take.
        auto* factory = ncomm::DriveChannelFactories::NewLaunchingChannelFactory(drive, drive->CtrlPipeName(), arguments, timeout);
        Ref<ncomm::INCService> service(ncomm::INCService::Service(factory, 1, 0));
        // The first ping pays for connecting and any launch; the second, on the same service,
        // measures a plain round trip.
        service->Execute(ncomm::INCRequest::Request(KQSTR("NCOMM_PING")));
        double connected = MillisecondsSince(start);
        Clock::time_point again = Clock::now();
        service->Execute(ncomm::INCRequest::Request(KQSTR("NCOMM_PING")));
        double roundTrip = MillisecondsSince(again);
        service->Dispose(false);
        context.out << "agent answered on " << drive->CtrlPipeName()->UTF8String() << ": first answer after "
                    << static_cast<long>(connected) << " ms, round trip " << roundTrip << " ms\n";
        return kExitOk;
    } catch (const base::IKQException& error) {
        std::string detail;
        {
            base::AutoReleasePoolScope pool;
            // The message is copied into a std::string inside a pool scope of its own, before the
            // scope ends.
            detail = error.What()->UTF8String();
        }
        // failedCallReason pings again, telling an unreachable agent apart from a call that did
        // not complete.
        context.err << context.programName << ": the agent did not answer: " << failedCallReason() << " (" << detail << ")\n";
        return kExitAgent;
    }
}

// --- send ---

int RunSend(CommandContext& context)
{
    const char* usage = "Usage: ostrelctl send TYPE --app ID [--extension ID] [--data TEXT] [--service ID]";
    std::vector<OptionSpec> specs { kHelp, { "app", 0, "ID", "the sending application id (required)" },
        { "extension", 0, "ID", "the sending extension id" }, { "data", 0, "TEXT", "the payload" }, kService, kLibraryLog };
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage, "Dispatches an event to every session listening to the agent.", specs, options); code >= 0)
        return code;
    // Exactly one positional word, the TYPE, is accepted.
    if (options.positional.size() != 1 || !options.has("app"))
        return UsageError(context, usage, "send needs one TYPE and --app");
    if (int code = CheckAgentCanAnswer(context, "the event could not be sent"); code >= 0)
        return code;
    LibraryOutput library(options.value("library-log"));
    // EventData holds raw pointers into these locals, so they must outlive DispatchEvent.
    std::string type = options.positional[0];
    std::string app = options.value("app");
    std::string extension = options.value("extension");
    std::string payload = options.value("data");
    EventData event {};
    event.type = type.data();
    event.appid = app.data();
    // A missing option gives nullptr, so "--extension ''" (an empty id) differs from no extension
    // at all.
    event.extensionid = options.has("extension") ? extension.data() : nullptr;
    event.data = options.has("data") ? payload.data() : nullptr;
    StatusData status {};
    int completed = DispatchEvent(options.value("service", kDefaultService).c_str(), &event, &status);
    // Copied before FreeStatusData releases what status.message points to.
    std::string message = status.message ? status.message : "";
    FreeStatusData(&status);
    Terminate2();
    // A call that did not complete is an agent problem (kExitAgent); a completed call with a
    // nonzero status is a refusal (kExitFailure).
    if (!completed) {
        library.err() << context.programName << ": the event could not be sent: " << failedCallReason() << "\n";
        return kExitAgent;
    }
    if (status.status != 0) {
        library.err() << context.programName << ": the agent refused the event (status " << status.status << ")"
                      << (message.empty() ? "" : ": " + message) << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

// --- listen ---

struct Received {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::string> lines;
};

void OnEvent(void* context, EventData* event)
{
    auto* received = static_cast<Received*>(context);
    // One JSON object per line, with "scope" always 0; every field goes through jsonString.
    std::string line = "{\"type\":" + jsonString(event->type) + ",\"scope\":0,\"appid\":" + jsonString(event->appid)
        + ",\"extensionid\":" + jsonString(event->extensionid) + ",\"data\":" + jsonString(event->data) + "}";
    // The event is freed as soon as its strings are copied, before the lock is taken.
    FreeEventData(event);
    std::lock_guard guard(received->lock);
    received->lines.push_back(std::move(line));
    received->arrived.notify_all();
}

int RunListen(CommandContext& context)
{
    const char* usage = "Usage: ostrelctl listen [--count N] [--timeout SECONDS] [--service ID]";
    std::vector<OptionSpec> specs { kHelp, { "count", 'n', "N", "stop after N events (default: no limit)" },
        { "timeout", 't', "SECONDS", "stop after this many seconds (default: no limit)" }, kService, kLibraryLog };
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage,
            "Prints the events dispatched to the agent as they arrive, one JSON object per line.", specs, options);
        code >= 0)
        return code;
    // 0 (the default) means no limit for count and timeout alike.
    long count = std::atol(options.value("count", "0").c_str());
    double timeout = std::atof(options.value("timeout", "0").c_str());
    // Zero stays accepted as "no limit", so only negative values are rejected.
    if (count < 0 || timeout < 0)
        return UsageError(context, usage, "--count and --timeout take positive numbers");
    if (int code = CheckAgentCanAnswer(context, "could not start listening"); code >= 0)
        return code;
    LibraryOutput library(options.value("library-log"));
    Received received;
    StatusData status {};
    // &received goes to the library with OnEvent; it lives on this stack frame, so Terminate2 must
    // run before this function returns.
    if (!RegisterForEvents(options.value("service", kDefaultService).c_str(), OnEvent, &received, &status)) {
        library.err() << context.programName << ": could not start listening: " << failedCallReason() << "\n";
        return kExitAgent;
    }
    // Computed even when timeout is 0, in which case it is never used; 2.5 seconds gives now plus
    // 2.5 s.
    Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    long printed = 0;
    std::unique_lock guard(received.lock);
    // With count 0 the loop ends only through the deadline, so without --timeout it runs until the
    // process is stopped.
    while (count == 0 || printed < count) {
        if (received.lines.empty()) {
            if (timeout > 0) {
                // A line can arrive just as the wait times out; the empty() test keeps such a line
                // instead of dropping it.
                if (received.arrived.wait_until(guard, deadline) == std::cv_status::timeout && received.lines.empty())
                    break;
            } else {
                received.arrived.wait(guard);
            }
            // Re-checking after every wake handles spurious wakeups and lines that arrived during
            // the wait.
            continue;
        }
        // std::endl flushes each line, so a reader on a pipe sees events as they arrive; OnEvent
        // waits for the lock meanwhile.
        context.out << received.lines.front() << std::endl;
        received.lines.pop_front();
        ++printed;
    }
    // Released before Terminate2, so an OnEvent call still in progress is not left waiting on a
    // lock held here.
    guard.unlock();
    Terminate2();
    return kExitOk;
}

// --- check-updates ---

// The agent's account of a pass lists failures after "failed: " (first, or
// after what was installed): such a pass installed less than it should.
bool PassFailed(const char* outcome)
{
    // No account at all counts as a pass that did not fail.
    if (!outcome)
        return false;
    const std::string text = outcome;
    // rfind with position 0 is a prefix test: "failed: a" and "installed b; failed: a" are true,
    // while "installed b" is false.
    return text.rfind("failed: ", 0) == 0 || text.find("; failed: ") != std::string::npos;
}

// An ETag kept in a file by --etag-save: the first line, without its end.
// A missing file means no ETag yet (the first check).
bool ReadETagFile(const std::string& path, std::string& etag)
{
    std::ifstream file(path, std::ios::binary);
    // A missing file returns true with an empty ETag; any other open failure returns false and
    // leaves errno for the caller's strerror.
    if (!file) {
        etag.clear();
        return errno == ENOENT;
    }
    // Only the first line is read; an empty file gives an empty ETag.
    std::getline(file, etag);
    // Trailing CR, spaces and tabs are trimmed, so a file holding "\"5f3a\"\r\n" yields
    // "\"5f3a\"".
    while (!etag.empty() && (etag.back() == '\r' || etag.back() == ' ' || etag.back() == '\t'))
        etag.pop_back();
    // Reaching end of file on a last line without a newline sets eof, not bad, so it still
    // succeeds.
    return !file.bad();
}

// Written whole or not at all: a script never reads half an ETag.
bool WriteETagFile(const std::string& path, const std::string& etag)
{
    // The temporary sits next to the target, so the rename stays within one folder and replaces
    // the target in one step.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << etag << "\n";
        // Closing flushes, so write errors show in the stream state checked next.
        file.close();
        if (!file) {
            // The partial temporary is removed so no stray file is left behind.
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

int RunCheckUpdates(CommandContext& context)
{
    const char* usage = "Usage: ostrelctl check-updates --url URL [--etag ETAG | --etag-compare FILE] "
                        "[--etag-save FILE] [--service ID]";
    std::vector<OptionSpec> specs { kHelp, { "url", 0, "URL", "the update manifest's address (required)" },
        { "etag", 0, "ETAG", "the ETag of the last check, quotes included (see below)" },
        { "etag-compare", 0, "FILE", "read the ETag of the last check from FILE (none when FILE is missing)" },
        { "etag-save", 0, "FILE", "write the ETag to keep to FILE (may be the --etag-compare file)" }, kService,
        kLibraryLog };
    ParsedOptions options;
    if (int code = ParseOrHelp(context, usage,
            "Asks the agent to compare the manifest's ETag and install what is newer; prints the ETag to keep\n"
            "(\"etag: …\": the server's after a complete pass, else the one sent, so the next check retries).\n"
            "An ETag carries its double quotes (\"5f3a-1c\" or W/\"5f3a-1c\"); typed in a shell they must be\n"
            "kept: --etag '\"5f3a-1c\"'. --etag-save FILE and --etag-compare FILE keep it in a file instead,\n"
            "so scripts never quote it by hand. Exit code 7: the pass failed in part or in whole.",
            specs, options);
        code >= 0)
        return code;
    if (!options.has("url"))
        return UsageError(context, usage, "check-updates needs --url");
    // The two sources of the sent ETag exclude each other, so there is never a question of which
    // one wins.
    if (options.has("etag") && options.has("etag-compare"))
        return UsageError(context, usage, "--etag and --etag-compare cannot be used together");
    // An unset optional means no ETag, passed to CheckForUpdates as nullptr.
    std::optional<std::string> sent;
    if (options.has("etag"))
        sent = options.value("etag");
    if (options.has("etag-compare")) {
        std::string kept;
        if (!ReadETagFile(options.value("etag-compare"), kept)) {
            context.err << context.programName << ": cannot read '" << options.value("etag-compare")
                        << "': " << std::strerror(errno) << "\n";
            return kExitFileSystem;
        }
        // Only the file's content is checked here; an ETag given with --etag is taken as typed.
        if (!isValidUtf8(kept))
            return UsageError(context, usage, "the ETag in '" + options.value("etag-compare") + "' is not UTF-8");
        // An empty or missing file leaves sent unset, the same as a first check.
        if (!kept.empty())
            sent = kept;
    }
    if (int code = CheckAgentCanAnswer(context, "the update check could not start"); code >= 0)
        return code;
    LibraryOutput library(options.value("library-log"));
    UpdateExtensionsData result {};
    int completed = CheckForUpdates(options.value("service", kDefaultService).c_str(), options.value("url").c_str(),
        sent ? sent->c_str() : nullptr, &result);
    // The agent answers "" when nothing changed or nothing was checked: the
    // ETag to keep is then the one sent.
    const std::string keep = result.etag && *result.etag ? std::string(result.etag) : sent.value_or("");
    // Status and message are read before FreeUpdateExtensionsData releases result.
    const bool passFailed = PassFailed(result.message);
    const int status = result.status;
    // The status and etag lines are printed even when the call did not complete.
    context.out << "status: " << status << "\n";
    context.out << "etag: " << keep << "\n";
    if (result.message)
        context.out << "message: " << result.message << "\n";
    FreeUpdateExtensionsData(&result);
    Terminate2();
    // An incomplete call returns before --etag-save, so the kept file is left untouched.
    if (!completed) {
        library.err() << context.programName << ": the update check failed: " << failedCallReason()
                      << " (--library-log FILE keeps the client library's account)\n";
        return kExitAgent;
    }
    // The compare file was read earlier, so the same path can safely be overwritten here.
    if (options.has("etag-save") && !WriteETagFile(options.value("etag-save"), keep)) {
        context.err << context.programName << ": cannot write '" << options.value("etag-save")
                    << "': " << std::strerror(errno) << "\n";
        return kExitFileSystem;
    }
    // A nonzero status wins over a failed pass: kExitFailure before kExitUpdateFailed.
    if (status != 0)
        return kExitFailure;
    return passFailed ? kExitUpdateFailed : kExitOk;
}

} // namespace

// Each Command pairs the word typed on the command line, a one-line summary and the function that
// runs it.
Command pingCommand()
{
    return Command { "ping", "start the agent if needed and check that it answers", RunPing };
}

Command sendCommand()
{
    return Command { "send", "dispatch an event to every listening session", RunSend };
}

Command listenCommand()
{
    return Command { "listen", "print dispatched events as JSON lines", RunListen };
}

Command checkUpdatesCommand()
{
    return Command { "check-updates", "check the update manifest and install what is newer", RunCheckUpdates };
}

} // namespace ostrelctl
