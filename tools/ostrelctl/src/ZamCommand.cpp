/*
 * Implements the zam command over the identity client library. Connect, disconnect and
 * proxy-credentials are single library calls whose StatusData goes through Report. Token and
 * accounts follow a fixed sequence: register TokenInbox for events, then ping the agent with
 * kReadyEvent until the inbox sees the answer. Next they connect to get a reference, fetch or
 * revoke a token, wait for the token event, and optionally fetch accounts. Each path ends with
 * Disconnect and Terminate2. TokenInbox is shared between the event callback and the waiting
 * thread under its mutex, and revoking a named token calls the agent's control pipe directly.
 */
#include "ZamCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/INCService.h>
#include <ostrel/launcher.h>

#include "ExitCodes.h"
#include "LibraryOutput.h"
#include "Options.h"
#include "TokenEvent.h"
#include "ValueJson.h"

namespace ostrelctl {

namespace {

constexpr const char* kDefaultService = "ostrelctl";
constexpr const char* kTokenEvent = "com.talvo.merx.events.internal.zam.FetchAccessToken";
// Asked of the agent's end-point listing, which answers the sender's session
// only: once the answer comes back, our queue exists and the token event
// cannot be lost. Nobody else hears of it.
constexpr const char* kReadyEvent = "pellum.GetEndPoints";
// The body sent with each readiness ping; only the arrival of the answer matters, not its content.
constexpr const char* kReadyRequest = "<request><result/></request>";

const char* kUsage
    = "Usage: ostrelctl zam connect [--prerelease]\n"
      "       ostrelctl zam token --client ID (--secret-env NAME | --secret-stdin) [--user GUID]\n"
      "                           [--service-account GUID] [--scope SCOPE] [--prerelease] [--timeout SECONDS]\n"
      "       ostrelctl zam token --scope REVOKE --token-env NAME --client ID (--secret-env NAME | --secret-stdin)\n"
      "       ostrelctl zam accounts --client ID (--secret-env NAME | --secret-stdin) [--user GUID] ...\n"
      "       ostrelctl zam disconnect REFERENCE\n"
      "       ostrelctl zam proxy-credentials USER (--password-env NAME | --password-stdin)\n"
      "Common options: --service ID, --library-log FILE";

const char* kWhat
    = "The identity calls. A token comes back as an event to the session that connected, so\n"
      "\"token\" connects, waits for its token event, prints it as one JSON line and disconnects;\n"
      "\"accounts\" fetches a token the same way, then prints the accounts. --scope REVOKE revokes\n"
      "the token instead: the one named by --token-env (as the server issued it), else what the\n"
      "connection holds, which for a new connection is nothing (exit 1 then). Secrets and tokens\n"
      "are read from the environment or standard input, never from the command line (where\n"
      "other users could read them). Failures print a line on standard error.";

// The token event's "<data>…</data>" as a JSON line; the details decoded too.
std::string TokenEventJson(const std::string& data, const std::optional<TokenEvent>& event)
{
    // When the event did not parse, the raw text goes out under "data", so the caller still sees
    // what arrived.
    if (!event)
        return "{\"type\":" + jsonString(kTokenEvent) + ",\"data\":" + jsonString(data) + "}";
    // A parsed event gives its status, its extensionId, the details as sent, and their base 64
    // decoding as a JSON string.
    return "{\"type\":" + jsonString(kTokenEvent) + ",\"status\":" + std::to_string(event->status)
        + ",\"extensionId\":" + jsonString(event->extensionId) + ",\"details\":" + jsonString(event->details)
        + ",\"decoded\":" + jsonString(DecodeBase64(event->details)) + "}";
}

// Written by Receive on whatever thread the library delivers events on, and read by the waiting
// command thread. data, received and listening are only touched while holding `lock`, and
// `arrived` wakes the waiters.
struct TokenInbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::string data;
    bool received = false;
    bool listening = false;

    static void Receive(void* context, EventData* event)
    {
        auto* inbox = static_cast<TokenInbox*>(context);
        // Type and data are copied out before FreeEventData releases the event, and before the
        // lock is taken.
        std::string type = event->type ? event->type : "";
        std::string data = event->data ? event->data : "";
        FreeEventData(event);
        std::lock_guard guard(inbox->lock);
        // Any answer to the readiness ping marks the queue as live; it is not treated as a token
        // event.
        if (type == kReadyEvent) {
            inbox->listening = true;
            inbox->arrived.notify_all();
        }
        if (type != kTokenEvent)
            return;
        // Only the first token event is kept until FetchToken takes it and clears `received`;
        // events arriving in between are dropped.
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
    // The environment option wins when both are given. An unset variable fails, but a set, empty
    // one gives an empty secret.
    if (options.has(envOption)) {
        const char* value = std::getenv(options.value(envOption).c_str());
        if (!value)
            return false;
        secret = value;
        return true;
    }
    if (options.has(stdinOption)) {
        // getline empties `secret` first, so end of input still succeeds with an empty secret. A
        // trailing CR from a CRLF line ending is removed.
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
    // The message and status are copied before FreeStatusData releases the struct.
    std::string message = status.message ? status.message : "";
    bool failed = status.failed != 0;
    int code = status.status;
    FreeStatusData(&status);
    // `failed` means no answer came back at all, which gives kExitAgent. A nonzero status from an
    // answer gives kExitFailure instead.
    if (failed) {
        library.err() << context.programName << ": " << what << " did not complete (the agent cannot be reached)\n";
        return kExitAgent;
    }
    context.out << "status: " << code << "\n";
    if (!message.empty())
        context.out << "message: " << message << "\n";
    if (code != 0) {
        library.err() << context.programName << ": " << what << " failed (status " << code << ")"
                      << (message.empty() ? std::string() : ": " + message) << "\n";
    }
    return code == 0 ? kExitOk : kExitFailure;
}

// Waits (at most about 10 seconds) until this session's queue takes events.
bool WaitUntilListening(const std::string& service, TokenInbox& inbox)
{
    // Up to 40 pings, each followed by up to 250 ms of waiting, makes the roughly 10-second limit.
    // The predicate also returns at once when an earlier ping's answer has already arrived.
    for (int attempt = 0; attempt < 40; ++attempt) {
        EventData event { const_cast<char*>(kReadyEvent), 0, const_cast<char*>("ostrelctl"), nullptr,
            const_cast<char*>(kReadyRequest), 0, nullptr };
        StatusData status {};
        // The dispatch status is discarded: only the answer reaching the inbox proves this
        // session's queue takes events.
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
    // Success also needs a non-empty message, because the message is the connection reference that
    // every later call uses.
    bool ok = !status.failed && status.status == 0 && !message.empty();
    if (status.failed)
        library.err() << context.programName << ": connect did not complete (the agent cannot be reached)\n";
    else if (!ok)
        library.err() << context.programName << ": connect failed (status " << status.status << "): " << message << "\n";
    FreeStatusData(&status);
    // The reference is stored even on failure. RunZam does not call Disconnect after a failed
    // connect.
    session.reference = message;
    return ok;
}

void Disconnect(const Session& session)
{
    // The outcome is discarded; this runs at the end of token and accounts whatever FetchToken
    // returned.
    StatusData status = ZAMDisconnect(session.service.c_str(), session.reference.c_str());
    FreeStatusData(&status);
}

// Asks the agent to revoke `token`. The client library's call has no place
// for a token, so this one call goes to the agent directly, on the reference
// the library connected (whose session gets the answer). The status, or -1
// with `failure` set when the agent did not answer.
long RequestRevocation(const Session& session, const std::string& client, const std::string& secret,
    const std::string& user, const std::string& token, std::string& failure)
{
    using namespace kqfoundation;
    util::KQLog::Default()->SetLogLevel(util::IKQLog::ERROR);
    base::AutoReleasePoolScope pool;
    Ref<ncomm::INCService> service;
    try {
        data::IKQString* pipe = ambry::IKQDriveSupport::GetDorInstance()->CtrlPipeName();
        service = ncomm::INCService::Service(ncomm::INCChannelFactory::PipeFactory(pipe), 1, 0);
        ncomm::INCRequest* request = ncomm::INCRequest::Request(KQSTR("merx.zamfetchaccesstoken"));
        auto set = [&](const char* key, const std::string& value) {
            // Every parameter is sent as a string, empty ones included, so an absent --user sends
            // "".
            request->Params()->Set(data::IKQString::UTF8String(key), data::IKQString::UTF8String(value.c_str()));
        };
        set("kta.serviceId", session.service);
        set("zamref", session.reference);
        set("clientid", client);
        set("clientsecret", secret);
        set("useraccountguid", user);
        set("zamscope", "REVOKE");
        set("token", token);
        // Results without a numeric status are reported as -1 with a failure text, the same as no
        // answer.
        data::IKQMap* results = service->Execute(request)->Results();
        auto* status = dynamic_cast<data::IKQNumber*>(results->Get(KQSTR("status")));
        service->Dispose(false);
        if (!status) {
            failure = "the agent's answer has no status";
            return -1;
        }
        return static_cast<long>(status->LongValue());
    } catch (const base::IKQException& error) {
        if (service)
            service->Dispose(true);
        failure = error.What()->UTF8String();
        return -1;
    }
}

// Fetches a token (or revokes) and waits for its event; prints it. The exit code.
int FetchToken(CommandContext& context, LibraryOutput& library, const ParsedOptions& options, const Session& session,
    TokenInbox& inbox, const std::string& secret, const std::string& revokedToken, bool print)
{
    std::string client = options.value("client");
    std::string user = options.value("user");
    std::string serviceAccount = options.value("service-account");
    std::string scope = options.value("scope");
    bool revoking = scope == "REVOKE";
    long code = 0;
    // A named token goes through RequestRevocation. Otherwise ZAMFetchAccessToken handles both a
    // fetch and, with scope REVOKE, revocation of what the connection holds.
    if (!revokedToken.empty()) {
        std::string failure;
        code = RequestRevocation(session, client, secret, user, revokedToken, failure);
        if (code < 0) {
            library.err() << context.programName << ": the revocation did not complete (" << failure << ")\n";
            return kExitAgent;
        }
    } else {
        // An absent --service-account or --scope is passed as null, while the user is always a
        // string, empty when not given.
        StatusData status = ZAMFetchAccessToken(session.service.c_str(), session.reference.c_str(), client.c_str(),
            secret.c_str(), user.c_str(), options.has("service-account") ? serviceAccount.c_str() : nullptr,
            options.has("scope") ? scope.c_str() : nullptr);
        bool failed = status.failed != 0;
        code = status.status;
        FreeStatusData(&status);
        if (failed) {
            library.err() << context.programName << ": the token request did not complete (the agent cannot be reached)\n";
            return kExitAgent;
        }
    }
    // A nonzero status means the request was refused before any event, so no waiting happens.
    if (code != 0) {
        library.err() << context.programName << ": the identity library refused the request: "
                      << DescribeIdentityStatus(code) << " (status " << code << ")\n";
        return kExitFailure;
    }
    // atof turns text that is not a number into 0, so "--timeout abc" only succeeds if the event
    // is already there; "2.5" waits two and a half seconds.
    double timeout = std::atof(options.value("timeout", "60").c_str());
    std::unique_lock guard(inbox.lock);
    // The predicate also covers an event that arrived before this wait began, for example during
    // the fetch call itself.
    if (!inbox.arrived.wait_for(guard, std::chrono::duration<double>(timeout), [&] { return inbox.received; })) {
        library.err() << context.programName << ": no token event within " << timeout << " seconds\n";
        return kExitFailure;
    }
    std::string data = std::move(inbox.data);
    // Clearing `received` lets Receive store a later event. The lock is released before parsing
    // the possibly large data.
    inbox.received = false;
    guard.unlock();
    std::optional<TokenEvent> event = ParseTokenEvent(data);
    bool success = event && event->status == 0;
    // A failed or unreadable event is printed even for "accounts", so the server's answer is
    // visible.
    if (print || !success)
        context.out << TokenEventJson(data, event) << std::endl;
    if (!event) {
        library.err() << context.programName << ": the agent's token event cannot be read\n";
        return kExitFailure;
    }
    if (!success) {
        library.err() << context.programName << ": " << (revoking ? "no revocation: " : "no token: ")
                      << DescribeTokenFailure(*event) << "\n";
        return kExitFailure;
    }
    // When revoking what the connection held, a decoded answer containing "revoked":false means
    // there was nothing to revoke. A named token skips this check.
    if (revoking && revokedToken.empty() && DecodeBase64(event->details).find("\"revoked\":false") != std::string::npos) {
        library.err() << context.programName
                      << ": nothing was revoked: this connection held no token (name the token with --token-env NAME)\n";
        return kExitFailure;
    }
    return kExitOk;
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
        { "token-env", 0, "NAME", "with --scope REVOKE: revoke the token in this environment variable" },
        { "timeout", 't', "SECONDS", "how long to wait for the token event (default 60)" },
        { "password-env", 0, "NAME", "read the proxy password from this environment variable" },
        { "password-stdin", 0, nullptr, "read the proxy password from the first line of standard input" } };
    ParsedOptions options;
    // ParseOrHelp returns an exit code to stop with, or a negative value to carry on.
    if (int code = ParseOrHelp(context, kUsage, kWhat, specs, options); code >= 0)
        return code;
    auto usage = [&](const std::string& why) {
        context.err << context.programName << ": " << why << "\n" << kUsage << "\n";
        return kExitUsage;
    };
    if (options.positional.empty())
        return usage("zam needs an action");
    const std::string action = options.positional[0];
    // The session starts with the service id and no reference; Connect fills in the reference
    // later.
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
        std::string revokedToken;
        // --token-env is accepted only with "token --scope REVOKE". An unset or empty variable is
        // a usage error, unlike an empty secret.
        if (options.has("token-env")) {
            if (action != "token" || options.value("scope") != "REVOKE")
                return usage("--token-env goes with token --scope REVOKE");
            const char* value = std::getenv(options.value("token-env").c_str());
            if (!value || !*value)
                return usage("--token-env names no set variable");
            revokedToken = value;
        }
        LibraryOutput library(options.value("library-log"));
        TokenInbox inbox;
        StatusData registered {};
        // Registration happens before Connect so that the token event, which goes to the
        // connecting session, already has a listener.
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
        int code = FetchToken(context, library, options, session, inbox, secret, revokedToken, action == "token");
        // Accounts are fetched only after a token event with status 0, on the same reference and
        // client id.
        if (code == kExitOk && action == "accounts") {
            StatusData accounts
                = ZAMFetchAccounts(session.service.c_str(), session.reference.c_str(), options.value("client").c_str());
            code = Report(context, library, accounts, "accounts");
        }
        // Disconnect runs whatever FetchToken returned, because the connection itself succeeded.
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
