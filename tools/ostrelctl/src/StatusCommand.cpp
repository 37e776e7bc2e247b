/*
 * Implements the status command: parses options, opens a messaging service on the agent's control
 * pipe, sends one "ostrel.status" request and prints the result map. The map is printed either as
 * JSON through toJson or as aligned labelled lines through printHuman. Missing keys print as "-"
 * (or a given fallback) for text and 0 for numbers, so a partial answer still prints in full. Any
 * messaging exception ends with kExitAgent, and the message tells a missing pipe file apart from a
 * call that failed.
 */
#include "StatusCommand.h"

#include <time.h>

#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/INCService.h>

#include "ExitCodes.h"
#include "Options.h"
#include "ValueJson.h"

namespace ostrelctl {

namespace {

using namespace kqfoundation;

const char* const kUsage = "Usage: ostrelctl status [--json]";

// Looks `key` up and returns its string value. A missing key, or a value that is not a string,
// gives `fallback`.
std::string textOf(data::IKQMap* map, const char* key, const char* fallback = "-")
{
    auto* value = dynamic_cast<data::IKQString*>(map->Get(data::IKQString::UTF8String(key)));
    return value ? value->UTF8String() : fallback;
}

// A missing key or a non-number gives 0, so absent counts print as 0 rather than failing.
double numberOf(data::IKQMap* map, const char* key)
{
    auto* value = dynamic_cast<data::IKQNumber*>(map->Get(data::IKQString::UTF8String(key)));
    return value ? value->DoubleValue() : 0;
}

// "1 h 2 min 5 s", "4 min 50 s", "12 s".
std::string duration(double seconds)
{
    // Negative input clamps to 0, and rounding happens before splitting. Example: 3725.4 rounds to
    // 3725, giving 3725/3600 = 1 h, 3725/60%60 = 2 min and 3725%60 = 5 s. Minutes appear whenever
    // the total reaches 60, even when they are 0, so 3600 prints "1 h 0 min 0 s".
    long total = std::lround(seconds < 0 ? 0 : seconds);
    std::ostringstream out;
    if (total >= 3600)
        out << total / 3600 << " h ";
    if (total >= 60)
        out << total / 60 % 60 << " min ";
    out << total % 60 << " s";
    return out.str();
}

std::string localTime(long seconds)
{
    time_t when = static_cast<time_t>(seconds);
    struct tm local {};
    // When the seconds cannot be converted to local time, the raw number is printed instead of a
    // date.
    if (!localtime_r(&when, &local))
        return std::to_string(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void printHuman(std::ostream& out, data::IKQMap* status)
{
    // Pads each label to 21 columns, left aligned, so the values line up in one column.
    auto line = [&](const char* label) -> std::ostream& { return out << std::left << std::setw(21) << label; };
    long started = static_cast<long>(numberOf(status, "starttime"));
    out << "Ostrel agent " << textOf(status, "version") << " (pid " << static_cast<long>(numberOf(status, "pid")) << ")\n";
    // Uptime uses this machine's current clock minus the start time the agent reported.
    line("started:") << localTime(started) << " (up " << duration(static_cast<double>(time(nullptr) - started)) << ")\n";
    line("configuration file:") << textOf(status, "configfile") << "\n";
    line("log file:") << textOf(status, "logfile", "none") << "\n";
    line("connected clients:") << numberOf(status, "clients") << " (control pipe " << numberOf(status, "controlclients")
                               << ", service pipe " << numberOf(status, "serviceclients") << "; this call included)\n";
    line("calls in progress:") << numberOf(status, "callsinprogress") << "\n";
    // The sessions list is optional; without it, the count is 0. Entries that are not maps are
    // skipped but still counted.
    auto* sessions = dynamic_cast<data::IKQList*>(status->Get(KQSTR("sessions")));
    int32_t count = sessions ? sessions->Count() : 0;
    line("sessions:") << count << "\n";
    for (int32_t i = 0; i < count; ++i) {
        auto* session = dynamic_cast<data::IKQMap*>(sessions->Get(i));
        if (!session)
            continue;
        out << "  " << textOf(session, "sessionid") << "  app " << textOf(session, "appid") << "  "
            << numberOf(session, "queued") << " queued  idle " << duration(numberOf(session, "idleseconds")) << "\n";
    }
    line("next idle check:") << "in " << duration(numberOf(status, "nextidlecheckseconds")) << " (every "
                             << duration(numberOf(status, "idlecheckseconds")) << ")\n";
    line("still alive:") << textOf(status, "alive") << "\n";
}

int runStatus(CommandContext& context)
{
    std::vector<OptionSpec> specs { { "help", 'h', nullptr, "this text" },
        { "json", 0, nullptr, "print the agent's answer as one JSON object, for scripts" } };
    ParsedOptions options;
    std::string error;
    if (!parseOptions(context.arguments, specs, options, error) || !options.positional.empty()) {
        context.err << context.programName << ": " << (error.empty() ? "status takes no arguments" : error) << "\n"
                    << kUsage << "\n";
        return kExitUsage;
    }
    if (options.has("help")) {
        context.out << kUsage << "\n\nSays how the running agent is: its version, pid, start time, configuration and log\n"
                    << "files, connected clients, sessions and their queues, the next idle check and why it\n"
                    << "is still running. Does not start an agent.\n\nOptions:\n";
        printOptions(context.out, specs);
        return kExitOk;
    }
    // Messages of the messaging layer are not for people at a prompt.
    util::KQLog::Default()->SetLogLevel(util::IKQLog::ERROR);
    // The pool scope spans the whole call, including the catch block, which still reads `pipe`.
    base::AutoReleasePoolScope pool;
    data::IKQString* pipe = ambry::IKQDriveSupport::GetDorInstance()->CtrlPipeName();
    Ref<ncomm::INCService> service;
    try {
        // Creating the service can throw as well as executing the request, and both land in the
        // same catch.
        service = ncomm::INCService::Service(ncomm::INCChannelFactory::PipeFactory(pipe), 1, 0);
        data::IKQMap* status = service->Execute(ncomm::INCRequest::Request(KQSTR("ostrel.status")))->Results();
        if (options.has("json"))
            context.out << toJson(status) << "\n";
        else
            printHuman(context.out, status);
        service->Dispose(false);
        return kExitOk;
    } catch (const base::IKQException& failure) {
        // `service` is still null when Service() itself threw, hence the check before disposing.
        if (service)
            service->Dispose(true);
        // A running agent keeps its pipe's socket file; without one, nothing runs.
        if (!io::IKQFile::Exists(pipe))
            context.err << context.programName << ": the agent is not running (no pipe at " << pipe->UTF8String() << ")\n";
        else
            context.err << context.programName << ": no status from the agent on " << pipe->UTF8String() << ": "
                        << failure.What()->UTF8String() << "\n";
        return kExitAgent;
    }
}

} // namespace

Command statusCommand()
{
    // Pairs the subcommand name and its one-line summary with runStatus as the handler.
    return Command { "status", "how the running agent is (version, clients, sessions, idle check)", runStatus };
}

} // namespace ostrelctl
