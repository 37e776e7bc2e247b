/*
 * Implements "apps" by talking to the agent's application bridge through events. Bridge registers
 * OnEvent to fill an Inbox, then repeats pellum.GetEndPoints probes until a reply shows this
 * session is reachable. Ask dispatches one request tagged with a numbered <request> marker and
 * waits for the reply carrying that marker, or for a pellum.ErrorMessage. Connect and Ask share
 * one deadline taken from --timeout. Requests and answers are XML handled as text by XmlText,
 * Elements and XmlUnescaped. RunApps checks the action, asks once and prints plain or JSON output.
 */
#include "AppsCommand.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <ostream>

#include <ostrel/launcher.h>

#include "ExitCodes.h"
#include "LibraryOutput.h"
#include "Options.h"
#include "ValueJson.h"

namespace ostrelctl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultService = "ostrelctl";
// Sent as the appid of every event this command dispatches.
constexpr const char* kAppId = "ostrelctl";
// The first request is repeated until the agent has made this session's
// queue (requests before that reach nobody): soon at first, then less often.
constexpr auto kFirstProbeInterval = std::chrono::milliseconds(5);
// Probe intervals double from the first one: 5, 10, 20, 40, 80, 160, then 250 ms for every later
// probe.
constexpr auto kLongestProbeInterval = std::chrono::milliseconds(250);

const char* kUsage =
    "Usage: ostrelctl apps list [options]\n"
    "       ostrelctl apps path SPEC [options]\n"
    "       ostrelctl apps installed SPEC [options]\n"
    "       ostrelctl apps running SPEC [options]\n"
    "       ostrelctl apps launch SPEC [--focus] [options] [-- ARGS...]";

const char* kWhat =
    "Asks the agent's application bridge, as a host application would. SPEC is an\n"
    "application's specifier (on Linux its desktop-file id, e.g. org.example.Editor.desktop).\n"
    "  list       the specifiers of all applications, one per line\n"
    "  path       the application's executable (exit 1 when it is not installed)\n"
    "  installed  \"true\" or \"false\" (exit 0 or 1)\n"
    "  running    \"true\" or \"false\" (exit 0 or 1)\n"
    "  launch     starts the application with ARGS (files, made absolute, or URLs)\n"
    "             as its file arguments (exit 1 when it could not be started)\n"
    "With --json each answer is one JSON object on standard output.";

// One answer of the bridge, as it reached this session.
struct Answer {
    std::string type;
    std::string data;
};

// Shared by OnEvent, which pushes, and Bridge::WaitForAny, which pops, under its mutex.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Answer> answers;
};

void OnEvent(void* context, EventData* event)
{
    auto* inbox = static_cast<Inbox*>(context);
    // The strings are copied before FreeEventData releases the event.
    Answer answer { event->type ? event->type : "", event->data ? event->data : "" };
    FreeEventData(event);
    std::lock_guard guard(inbox->lock);
    inbox->answers.push_back(std::move(answer));
    inbox->arrived.notify_all();
}

std::string XmlText(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The words of a command line the controller splits again: each quoted,
// with the characters that are special inside quotes escaped.
std::string QuotedWords(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty())
            line += ' ';
        line += '"';
        for (char c : word) {
            // The words `a b` and `x$y` become "a b" "x\$y" as one line.
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

// XML character data as text: the five named entities and character
// references undone.
std::string XmlUnescaped(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only an '&' followed somewhere by a ';' can start a reference; "&x" with no ';' after it
        // is copied as is.
        std::size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (end == std::string::npos) {
            plain += text[i];
            continue;
        }
        std::string name = text.substr(i + 1, end - i - 1);
        static const std::pair<const char*, char> kNamed[] = {
            { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' } };
        bool known = false;
        for (const auto& [entity, c] : kNamed) {
            if (name == entity) {
                plain += c;
                known = true;
            }
        }
        // A numeric reference is hex after "#x" and decimal otherwise: "#x41" and "#65" both give
        // 'A'.
        if (!known && name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x';
            unsigned long code = std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            // As UTF-8.
            if (code > 0 && code < 0x80) {
                plain += static_cast<char>(code);
            } else if (code < 0x800) {
                // Two bytes for codes 0x80 to 0x7FF: 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 |
                // 0x29).
                plain += static_cast<char>(0xC0 | (code >> 6));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                plain += static_cast<char>(0xE0 | (code >> 12));
                plain += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x110000) {
                plain += static_cast<char>(0xF0 | (code >> 18));
                plain += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                plain += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            }
            // Codes of 0x110000 or above are not known, so the '&' is kept as literal text.
            known = code > 0 && code < 0x110000;
        }
        if (!known) {
            // An unknown reference such as "&foo;" is kept whole: only the '&' is copied here, and
            // the rest is read again as plain text.
            plain += text[i];
            continue;
        }
        // Skips to the ';'; the loop's ++i then resumes just after it.
        i = end;
    }
    return plain;
}

// A file argument for the bridge: paths relative to this command's folder
// made absolute (the agent does not know that folder); URLs and absolute
// paths as they are.
std::string AbsoluteFileArgument(const std::string& word)
{
    if (!word.empty() && word[0] == '/')
        return word;
    std::size_t colon = word.find(':');
    bool isUrl = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(word[0]))
        && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == colon;
    if (isUrl)
        return word;
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    // Relative paths join the current folder: "docs/../a.txt" in /home/u becomes /home/u/a.txt. If
    // current_path fails, the word is passed on unchanged.
    return error ? word : (folder / word).lexically_normal().string();
}

// The contents of every <tag>…</tag> in `xml`, in order, as markup.
// Answers are read as text, not parsed.
std::vector<std::string> Elements(const std::string& xml, const std::string& tag)
{
    std::vector<std::string> values;
    std::string open = "<" + tag + ">";
    std::string close = "</" + tag + ">";
    // The search resumes after each close tag: "<r>1</r><r>2</r>" with tag r gives {"1", "2"}.
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        std::size_t start = at + open.size();
        std::size_t end = xml.find(close, start);
        // An open tag without a close ends the scan, keeping only the elements before it.
        if (end == std::string::npos)
            break;
        values.push_back(xml.substr(start, end - start));
        at = end + close.size();
    }
    return values;
}

// Owns one registration with the client library. Copying is deleted because OnEvent was given
// &m_inbox, which must stay with a single object. The deadline is fixed at construction, so
// Connect and every Ask share one time budget.
class Bridge {
public:
    Bridge(std::string service, double timeout)
        : m_service(std::move(service))
        , m_deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout)))
    {
    }
    ~Bridge()
    {
        // Terminate2 runs only after a successful registration; the destructor body runs before
        // m_inbox is destroyed.
        if (m_registered)
            Terminate2();
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Starts listening and waits until the agent answers this session.
    bool Connect()
    {
        StatusData status {};
        // The status is released whether or not registration succeeded.
        m_registered = RegisterForEvents(m_service.c_str(), OnEvent, &m_inbox, &status) != 0;
        FreeStatusData(&status);
        if (!m_registered)
            return false;
        // The session's queue exists once an answer comes back; the answer to
        // any probe will do, an earlier one arriving late included.
        auto interval = Clock::duration(kFirstProbeInterval);
        while (Clock::now() < m_deadline) {
            // Each probe gets a fresh id and is kept, so a late reply to any earlier probe still
            // counts.
            m_probes.push_back("<request>" + NewRequestId() + "</request>");
            if (!Send("pellum.GetEndPoints", m_probes.back() + "<result/>"))
                return false;
            // Each wait ends at whichever comes first, the probe interval or the overall deadline.
            if (WaitForAny("pellum.GetEndPoints", m_probes, std::min(Clock::now() + interval, m_deadline)))
                return true;
            interval = std::min<Clock::duration>(interval * 2, kLongestProbeInterval);
        }
        return false;
    }

    // Sends a request and waits for its answer (or the bridge's error message).
    std::optional<Answer> Ask(const std::string& type, const std::string& body)
    {
        // Ids come from a per-Bridge counter, so each marker is unique, for example
        // "<request>7</request>".
        std::string marker = "<request>" + NewRequestId() + "</request>";
        if (!Send(type, marker + body + "<result/>"))
            return std::nullopt;
        // Only this request's marker is accepted, so late probe replies (of type
        // pellum.GetEndPoints) are dropped here.
        return WaitForAny(type, { marker }, m_deadline);
    }

private:
    // Pre-increment makes the first id "1".
    std::string NewRequestId() { return std::to_string(++m_requests); }

    bool Send(const std::string& type, const std::string& body)
    {
        std::string data = "<ostrelctl>" + body + "</ostrelctl>";
        EventData event {};
        // EventData takes non-const char*; the strings live until DispatchEvent returns.
        event.type = const_cast<char*>(type.c_str());
        event.appid = const_cast<char*>(kAppId);
        event.data = data.data();
        StatusData status {};
        int completed = DispatchEvent(m_service.c_str(), &event, &status);
        // Success needs both a completed call and status 0.
        bool sent = completed && status.status == 0;
        FreeStatusData(&status);
        return sent;
    }

    // The answer to one of the requests `markers` name: its own type with
    // the marker inside, or an error message (the bridge sends those to the
    // asking session alone). Returns as soon as it arrives.
    std::optional<Answer> WaitForAny(const std::string& type, const std::vector<std::string>& markers, Clock::time_point until)
    {
        std::unique_lock guard(m_inbox.lock);
        while (true) {
            while (!m_inbox.answers.empty()) {
                // Answers that do not match are popped and discarded, so no later wait sees them.
                Answer answer = std::move(m_inbox.answers.front());
                m_inbox.answers.pop_front();
                bool ours = false;
                for (const std::string& marker : markers)
                    ours = ours || answer.data.find(marker) != std::string::npos;
                if ((answer.type == type && ours) || answer.type == "pellum.ErrorMessage")
                    return answer;
            }
            // A timeout with nothing queued ends the wait; an answer that arrives exactly at the
            // deadline is still examined.
            if (m_inbox.arrived.wait_until(guard, until) == std::cv_status::timeout && m_inbox.answers.empty())
                return std::nullopt;
        }
    }

    std::string m_service;
    Clock::time_point m_deadline;
    bool m_registered = false;
    unsigned long m_requests = 0;
    // Grows by one marker per probe for the life of the Bridge.
    std::vector<std::string> m_probes;
    Inbox m_inbox;
};

std::string Result(const Answer& answer)
{
    // This is the first <result>'s content, still escaped, or empty when there is none.
    std::vector<std::string> results = Elements(answer.data, "result");
    return results.empty() ? std::string() : results.front();
}

int RunApps(CommandContext& context)
{
    std::vector<OptionSpec> specs { { "help", 'h', nullptr, "this text" },
        { "json", 0, nullptr, "print the answer as one JSON object" },
        { "focus", 0, nullptr, "launch: bring the application to the front (where the platform can)" },
        { "timeout", 0, "SECONDS", "how long to wait for the agent and its answer (default 30)" },
        { "service", 0, "ID", "the service id to call as (default: ostrelctl)" },
        { "library-log", 0, "FILE", "append the client library's own log lines to FILE" } };
    ParsedOptions options;
    if (int code = ParseOrHelp(context, kUsage, kWhat, specs, options); code >= 0)
        return code;
    const std::vector<std::string>& words = options.positional;
    std::string action = words.empty() ? std::string() : words[0];
    bool needsSpec = action == "path" || action == "installed" || action == "running" || action == "launch";
    bool known = action == "list" || needsSpec;
    // "list" takes one word and the others two; only "launch" allows more. So "apps path" and
    // "apps installed x y" are rejected, while "apps launch x a b" is accepted.
    std::size_t fixedWords = needsSpec ? 2 : 1;
    if (!known || words.size() < fixedWords || (action != "launch" && words.size() != fixedWords)) {
        context.err << context.programName << ": apps needs one of list, path, installed, running, launch"
                    << (needsSpec ? " and a SPEC" : "") << "\n" << kUsage << "\n";
        return kExitUsage;
    }
    // A non-numeric value reads as 0 and is rejected.
    double timeout = std::atof(options.value("timeout", "30").c_str());
    if (timeout <= 0) {
        context.err << context.programName << ": --timeout must be a positive number of seconds\n";
        return kExitUsage;
    }
    bool json = options.has("json");
    std::string spec = needsSpec ? words[1] : std::string();
    LibraryOutput library(options.value("library-log"));
    // The deadline starts here, so connecting and asking together get at most --timeout seconds.
    Bridge bridge(options.value("service", kDefaultService), timeout);
    if (!bridge.Connect()) {
        library.err() << context.programName << ": the agent's application bridge cannot be reached\n";
        return kExitAgent;
    }
    std::string specifier = "<targetSpecifier>" + XmlText(spec) + "</targetSpecifier>";
    std::vector<std::string> files;
    if (action == "launch") {
        // Words after the SPEC become file arguments.
        for (auto word = words.begin() + 2; word != words.end(); ++word)
            files.push_back(AbsoluteFileArgument(*word));
    }
    std::optional<Answer> answer;
    if (action == "list")
        answer = bridge.Ask("pellum.GetTargetSpecifiers", "");
    else if (action == "path")
        answer = bridge.Ask("pellum.GetAppPath", specifier);
    else if (action == "installed")
        answer = bridge.Ask("pellum.IsAppInstalled", specifier);
    else if (action == "running")
        answer = bridge.Ask("pellum.IsAppRunning", specifier);
    else
        answer = bridge.Ask("pellum.LaunchApp",
            specifier + "<focus>" + (options.has("focus") ? "true" : "false") + "</focus><cmdLine>"
                + XmlText(QuotedWords(files)) + "</cmdLine>");
    if (!answer) {
        library.err() << context.programName << ": no answer from the agent's application bridge\n";
        return kExitAgent;
    }
    if (answer->type == "pellum.ErrorMessage") {
        std::vector<std::string> names = Elements(answer->data, "error");
        // Without an <error> element, the raw answer data is shown instead.
        std::string name = names.empty() ? answer->data : XmlUnescaped(names.front());
        if (json)
            context.out << "{\"specifier\":" << jsonString(spec) << ",\"error\":" << jsonString(name) << "}\n";
        else
            library.err() << context.programName << ": " << spec << ": "
                        << (name == "AppNotInstalled" ? "not installed" : name) << "\n";
        // An error exits 1 in JSON mode too, after printing its object.
        return kExitFailure;
    }
    std::string result = Result(*answer);
    if (action == "list") {
        // The list result is markup of <targetSpecifier> elements, so it is split before each id
        // is unescaped.
        std::vector<std::string> ids = Elements(result, "targetSpecifier");
        for (std::string& id : ids)
            id = XmlUnescaped(id);
        if (json) {
            context.out << "{\"applications\":[";
            for (std::size_t i = 0; i < ids.size(); ++i)
                context.out << (i ? "," : "") << jsonString(ids[i]);
            context.out << "]}\n";
        } else {
            for (const std::string& id : ids)
                context.out << id << "\n";
        }
        return kExitOk;
    }
    result = XmlUnescaped(result);
    if (action == "path") {
        if (json)
            context.out << "{\"specifier\":" << jsonString(spec) << ",\"path\":" << jsonString(result) << "}\n";
        else
            context.out << result << "\n";
        return kExitOk;
    }
    // Anything but exactly "true" counts as false and exits 1.
    bool yes = result == "true";
    // The JSON key is "launched" for launch, else the action itself; action outlives the use of
    // key.
    const char* key = action == "launch" ? "launched" : action.c_str();
    if (json)
        context.out << "{\"specifier\":" << jsonString(spec) << ",\"" << key << "\":" << (yes ? "true" : "false") << "}\n";
    else
        context.out << (yes ? "true" : "false") << "\n";
    return yes ? kExitOk : kExitFailure;
}

} // namespace

// The entry under which "apps" is registered, with its summary and RunApps.
Command appsCommand()
{
    return Command { "apps", "list, inspect and launch applications through the agent", RunApps };
}

} // namespace ostrelctl
