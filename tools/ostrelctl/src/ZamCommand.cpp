#include "ZamCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <ostream>
#include <regex>

#include <ostrel/launcher.h>

#include "ExitCodes.h"
#include "LibraryOutput.h"
#include "Options.h"
#include "ValueJson.h"

namespace ostrelctl {

namespace {

constexpr const char* kDefaultService = "ostrelctl";
constexpr const char* kTokenEvent = "com.talvo.merx.events.internal.zam.FetchAccessToken";
// Sent to ourselves: once it comes back, our session's queue exists and the
// token event cannot be lost.
constexpr const char* kReadyEvent = "ostrelctl.zam.listening";

const char* kUsage
    = "Usage: ostrelctl zam connect [--prerelease]\n"
      "       ostrelctl zam token --client ID (--secret-env NAME | --secret-stdin) [--user GUID]\n"
      "                           [--service-account GUID] [--scope SCOPE] [--prerelease] [--timeout SECONDS]\n"
      "       ostrelctl zam accounts --client ID (--secret-env NAME | --secret-stdin) [--user GUID] ...\n"
      "       ostrelctl zam disconnect REFERENCE\n"
      "       ostrelctl zam proxy-credentials USER (--password-env NAME | --password-stdin)\n"
      "Common options: --service ID, --library-log FILE";

const char* kWhat
    = "The identity calls. A token comes back as an event to the session that connected, so\n"
      "\"token\" connects, waits for its token event, prints it as one JSON line and disconnects;\n"
      "\"accounts\" fetches a token the same way, then prints the accounts. --scope REVOKE revokes\n"
      "the token instead. Secrets are read from the environment or standard input, never from\n"
      "the command line (where other users could read them).";

std::string DecodeBase64(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue; // line breaks and padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The token event's "<data>…</data>" as a JSON line; the details decoded too.
std::string TokenEventJson(const std::string& data)
{
    static const std::regex shape(
        "<data><status>(-?[0-9]+)</status><details>([^<]*)</details><extensionId>([^<]*)</extensionId></data>");
    std::smatch match;
    if (!std::regex_match(data, match, shape))
        return "{\"type\":" + jsonString(kTokenEvent) + ",\"data\":" + jsonString(data) + "}";
    return "{\"type\":" + jsonString(kTokenEvent) + ",\"status\":" + match[1].str()
        + ",\"extensionId\":" + jsonString(match[3]) + ",\"details\":" + jsonString(match[2])
        + ",\"decoded\":" + jsonString(DecodeBase64(match[2])) + "}";
}

struct TokenInbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::string data;
    bool received = false;
    bool listening = false;

    static void Receive(void* context, EventData* event)
    {
        auto* inbox = static_cast<TokenInbox*>(context);
        std::string type = event->type ? event->type : "";
        std::string data = event->data ? event->data : "";
        FreeEventData(event);
        std::lock_guard guard(inbox->lock);
        if (type == kReadyEvent) {
            inbox->listening = true;
            inbox->arrived.notify_all();
        }
        if (type != kTokenEvent)
            return;
        if (!inbox->received) {
            inbox->data = data;
            inbox->received = true;
            inbox->arrived.notify_all();
        }
    }
};

// Reads a secret from the environment variable or the first line of standard input.
bool ReadSecret(const ParsedOptions& options, const char* envOption, const char* stdinOption, std::string& secret)
{
    if (options.has(envOption)) {
        const char* value = std::getenv(options.value(envOption).c_str());
        if (!value)
            return false;
        secret = value;
        return true;
    }
    if (options.has(stdinOption)) {
        std::getline(std::cin, secret);
        if (!secret.empty() && secret.back() == '\r')
            secret.pop_back();
        return true;
    }
    return false;
}

// Prints a StatusData's outcome; the exit code.
int Report(CommandContext& context, LibraryOutput& library, StatusData& status, const char* what)
{
    std::string message = status.message ? status.message : "";
    bool failed = status.failed != 0;
    int code = status.status;
    FreeStatusData(&status);
    if (failed) {
        library.err() << context.programName << ": " << what << " did not complete (the agent cannot be reached)\n";
        return kExitAgent;
    }
    context.out << "status: " << code << "\n";
    if (!message.empty())
        context.out << "message: " << message << "\n";
    return code == 0 ? kExitOk : kExitFailure;
}

// Waits (at most about 10 seconds) until this session's queue takes events.
bool WaitUntilListening(const std::string& service, TokenInbox& inbox)
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        EventData event { const_cast<char*>(kReadyEvent), 0, const_cast<char*>("ostrelctl"), nullptr, nullptr, 0, nullptr };
        StatusData status {};
        DispatchEvent(service.c_str(), &event, &status);
        FreeStatusData(&status);
        std::unique_lock guard(inbox.lock);
        if (inbox.arrived.wait_for(guard, std::chrono::milliseconds(250), [&] { return inbox.listening; }))
            return true;
    }
    return false;
}

struct Session {
    std::string service;
    std::string reference;
};

// Connects for this process's session; prints why not and returns false on failure.
bool Connect(CommandContext& context, LibraryOutput& library, const ParsedOptions& options, Session& session)
{
    StatusData status = ZAMConnect(session.service.c_str(), !options.has("prerelease"));
    std::string message = status.message ? status.message : "";
    bool ok = !status.failed && status.status == 0 && !message.empty();
    if (status.failed)
        library.err() << context.programName << ": connect did not complete (the agent cannot be reached)\n";
    else if (!ok)
        library.err() << context.programName << ": connect failed (status " << status.status << "): " << message << "\n";
    FreeStatusData(&status);
    session.reference = message;
    return ok;
}

void Disconnect(const Session& session)
{
    StatusData status = ZAMDisconnect(session.service.c_str(), session.reference.c_str());
    FreeStatusData(&status);
}

// Fetches a token (or revokes) and waits for its event; prints it. The exit code.
int FetchToken(CommandContext& context, LibraryOutput& library, const ParsedOptions& options, const Session& session,
    TokenInbox& inbox, const std::string& secret, bool print)
{
    std::string client = options.value("client");
    std::string user = options.value("user");
    std::string serviceAccount = options.value("service-account");
    std::string scope = options.value("scope");
    StatusData status = ZAMFetchAccessToken(session.service.c_str(), session.reference.c_str(), client.c_str(),
        secret.c_str(), user.c_str(), options.has("service-account") ? serviceAccount.c_str() : nullptr,
        options.has("scope") ? scope.c_str() : nullptr);
    bool failed = status.failed != 0;
    int code = status.status;
    std::string message = status.message ? status.message : "";
    FreeStatusData(&status);
    if (failed) {
        library.err() << context.programName << ": the token request did not complete (the agent cannot be reached)\n";
        return kExitAgent;
    }
    if (code != 0) {
        library.err() << context.programName << ": the identity library refused the request (status " << code << ")\n";
        return kExitFailure;
    }
    double timeout = std::atof(options.value("timeout", "60").c_str());
    std::unique_lock guard(inbox.lock);
    if (!inbox.arrived.wait_for(guard, std::chrono::duration<double>(timeout), [&] { return inbox.received; })) {
        library.err() << context.programName << ": no token event within " << timeout << " seconds\n";
        return kExitFailure;
    }
    std::string data = inbox.data;
    inbox.received = false;
    guard.unlock();
    std::smatch match;
    bool success = std::regex_search(data, match, std::regex("<status>0</status>"));
    if (print || !success)
        context.out << TokenEventJson(data) << std::endl;
    return success ? kExitOk : kExitFailure;
}

int RunZam(CommandContext& context)
{
    std::vector<OptionSpec> specs { { "help", 'h', nullptr, "this text" },
        { "service", 0, "ID", "the service id to call as (default: ostrelctl)" },
        { "library-log", 0, "FILE", "append the client library's own log lines to FILE" },
        { "prerelease", 0, nullptr, "connect for a prerelease product (default: a released one)" },
        { "client", 0, "ID", "the OAuth client id" },
        { "secret-env", 0, "NAME", "read the client secret from this environment variable" },
        { "secret-stdin", 0, nullptr, "read the client secret from the first line of standard input" },
        { "user", 0, "GUID", "the user account id (default: empty)" },
        { "service-account", 0, "GUID", "the service account id" },
        { "scope", 0, "SCOPE", "the scope to ask for; REVOKE revokes the device token" },
        { "timeout", 't', "SECONDS", "how long to wait for the token event (default 60)" },
        { "password-env", 0, "NAME", "read the proxy password from this environment variable" },
        { "password-stdin", 0, nullptr, "read the proxy password from the first line of standard input" } };
    ParsedOptions options;
    if (int code = ParseOrHelp(context, kUsage, kWhat, specs, options); code >= 0)
        return code;
    auto usage = [&](const std::string& why) {
        context.err << context.programName << ": " << why << "\n" << kUsage << "\n";
        return kExitUsage;
    };
    if (options.positional.empty())
        return usage("zam needs an action");
    const std::string action = options.positional[0];
    Session session { options.value("service", kDefaultService), {} };

    if (action == "connect") {
        if (options.positional.size() != 1)
            return usage("connect takes no arguments");
        LibraryOutput library(options.value("library-log"));
        StatusData status = ZAMConnect(session.service.c_str(), !options.has("prerelease"));
        int code = Report(context, library, status, "connect");
        Terminate2();
        return code;
    }
    if (action == "disconnect") {
        if (options.positional.size() != 2)
            return usage("disconnect needs one REFERENCE");
        LibraryOutput library(options.value("library-log"));
        StatusData status = ZAMDisconnect(session.service.c_str(), options.positional[1].c_str());
        int code = Report(context, library, status, "disconnect");
        Terminate2();
        return code;
    }
    if (action == "proxy-credentials") {
        if (options.positional.size() != 2)
            return usage("proxy-credentials needs one USER");
        std::string password;
        if (!ReadSecret(options, "password-env", "password-stdin", password))
            return usage("proxy-credentials needs --password-env NAME (a set variable) or --password-stdin");
        LibraryOutput library(options.value("library-log"));
        StatusData status
            = ZAMSetProxyCredentials(session.service.c_str(), options.positional[1].c_str(), password.c_str());
        int code = Report(context, library, status, "proxy-credentials");
        Terminate2();
        return code;
    }
    if (action == "token" || action == "accounts") {
        if (options.positional.size() != 1)
            return usage(action + " takes no arguments");
        if (!options.has("client"))
            return usage(action + " needs --client");
        std::string secret;
        if (!ReadSecret(options, "secret-env", "secret-stdin", secret))
            return usage(action + " needs --secret-env NAME (a set variable) or --secret-stdin");
        LibraryOutput library(options.value("library-log"));
        TokenInbox inbox;
        StatusData registered {};
        if (!RegisterForEvents(session.service.c_str(), TokenInbox::Receive, &inbox, &registered)) {
            library.err() << context.programName << ": could not start listening for the token event\n";
            return kExitAgent;
        }
        if (!WaitUntilListening(session.service, inbox)) {
            library.err() << context.programName << ": the agent does not deliver events to this session\n";
            Terminate2();
            return kExitAgent;
        }
        if (!Connect(context, library, options, session)) {
            Terminate2();
            return kExitFailure;
        }
        int code = FetchToken(context, library, options, session, inbox, secret, action == "token");
        if (code == kExitOk && action == "accounts") {
            StatusData accounts
                = ZAMFetchAccounts(session.service.c_str(), session.reference.c_str(), options.value("client").c_str());
            code = Report(context, library, accounts, "accounts");
        }
        Disconnect(session);
        Terminate2();
        return code;
    }
    return usage("unknown zam action '" + action + "'");
}

} // namespace

Command zamCommand()
{
    return Command { "zam", "identity calls: connect, token, accounts, disconnect, proxy-credentials", RunZam };
}

} // namespace ostrelctl
