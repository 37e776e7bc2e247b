// The identity calls end to end: the client library's C interface, the real
// agent started on demand, libostrel-zam loaded by it, and a small OAuth 2.0
// server (oauth_server.py, built on python3-authlib) on 127.0.0.1. Each case
// runs in a process of its own (the client library keeps one session per
// process).

#include "TestSupport.h"
#include "TinyProxy.h"
#include "TokenEvent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json-c/json.h>
#include <ostrel/launcher.h>

#ifndef OSTREL_AGENT_BINARY
#error "OSTREL_AGENT_BINARY names the agent program"
#endif

namespace {

using namespace std::chrono_literals;

// The extension id that this process registers and connects under; token events are expected to
// carry it as their extensionId.
constexpr const char* kService = "svc.zam";
constexpr const char* kClient = "client-one";
// Every client on the test server is registered with this one secret (see StartServer), so a
// refusal needs only some other text.
constexpr const char* kSecret = "s3cret-Client-Passphrase";
constexpr const char* kSlowClient = "client-slow";                  // token answers take 5 s
constexpr const char* kSlowAccountsClient = "client-slow-accounts"; // accounts answers take 25 s
constexpr const char* kShortLivedClient = "client-short";           // tokens live 2 s
constexpr const char* kBigTokenClient = "client-big";               // 2 MB access tokens
// 2 MiB, or 2,097,152 bytes: passed to the server's --token-size and compared with the length of
// the token it issues.
constexpr size_t kBigTokenBytes = 2 * 1024 * 1024;
// The token answer event, and the update-check event that the tests expect after a successful
// token and never after a rejected one.
constexpr const char* kTokenEvent = "com.talvo.merx.events.internal.zam.FetchAccessToken";
constexpr const char* kUpdateEvent = "com.talvo.merx.events.CheckZorbUpdate";

// Forks and execs arguments[0], with stdout and stderr going to `output`; the parent gets the
// child's pid, or -1 if fork failed. execv does not search PATH, so arguments[0] must be a full
// path, and a failed exec ends the child through _exit(127) so that it runs none of the parent's
// cleanup or test code.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output)
{
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// SIGTERM followed by a blocking wait, so the child is reaped before teardown goes on. A pid at or
// below zero (never started, or reset to -1) is skipped, because kill would otherwise signal a
// process group.
void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A port on 127.0.0.1 that nothing listens on (bound, then let go).
int UnusedPort()
{
    // Binding to port 0 makes the kernel pick a free port, which getsockname reads back; after
    // close nothing listens there, so a connection to it is refused.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// The test's flat view of a parsed token event; status stays -1 when parsing failed.
struct TokenEvent {
    int status = -1;
    std::string details; // as sent (base 64 with line breaks)
    std::string extensionId;
    std::string Decoded() const { return ostrelctl::DecodeBase64(details); }
};

// A parse failure fails the test and shows the first 500 bytes of data; the event returned then
// has status -1 and empty texts, so the caller's checks fail instead of crashing.
TokenEvent ParseTokenEvent(const std::string& data)
{
    std::optional<ostrelctl::TokenEvent> parsed = ostrelctl::ParseTokenEvent(data);
    EXPECT_TRUE(parsed.has_value()) << data.substr(0, 500);
    TokenEvent event;
    if (parsed) {
        event.status = static_cast<int>(parsed->status);
        event.details = parsed->details;
        event.extensionId = parsed->extensionId;
    }
    return event;
}

// One line of the OAuth server's log: its string members, and those of its "form".
struct ServerEntry {
    // Only string members are kept; numbers and nested values are left out, so Field returns ""
    // for them.
    std::map<std::string, std::string> fields;
    std::map<std::string, std::string> form;
    std::string Field(const std::string& key) const
    {
        auto found = fields.find(key);
        return found == fields.end() ? std::string() : found->second;
    }
    std::string Form(const std::string& key) const
    {
        auto found = form.find(key);
        return found == form.end() ? std::string() : found->second;
    }
};

std::map<std::string, std::string> StringMembers(json_object* object)
{
    std::map<std::string, std::string> members;
    // A null or non-object value gives an empty map, so a log line that failed to parse still
    // yields an entry with no fields.
    if (!object || !json_object_is_type(object, json_type_object))
        return members;
    json_object_object_foreach(object, key, value)
    {
        if (json_object_is_type(value, json_type_string))
            members[key] = json_object_get_string(value);
    }
    return members;
}

std::vector<ServerEntry> ParseServerLog(const std::string& log)
{
    std::vector<ServerEntry> entries;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // A fresh tokener for each line, so a bad line leaves no partial state for the next one;
        // each log line must hold one whole JSON object.
        json_tokener* tokener = json_tokener_new_ex(JSON_TOKENER_DEFAULT_DEPTH);
        json_object* object = json_tokener_parse_ex(tokener, line.c_str(), static_cast<int>(line.size()));
        json_tokener_free(tokener);
        EXPECT_NE(object, nullptr) << line.substr(0, 200);
        ServerEntry entry;
        entry.fields = StringMembers(object);
        json_object* form = nullptr;
        if (object && json_object_object_get_ex(object, "form", &form))
            entry.form = StringMembers(form);
        // Released only after StringMembers has copied the strings, since json_object_get_string
        // points into the parsed tree.
        json_object_put(object);
        // Unparsable lines still add an empty entry, so the entry counts that later tests use as
        // marks include them.
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The events of this process's session, as (type, data).
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> events;

    // Callback given to RegisterForEvents: it copies type and data (a null becomes "") before
    // FreeEventData, then appends under the lock and wakes every Take.
    static void Receive(void* context, EventData* event)
    {
        auto* inbox = static_cast<Inbox*>(context);
        std::pair<std::string, std::string> entry(event->type ? event->type : "", event->data ? event->data : "");
        FreeEventData(event);
        std::lock_guard guard(inbox->lock);
        inbox->events.push_back(std::move(entry));
        inbox->arrived.notify_all();
    }
    // Takes the first event of `type`, waiting up to `limit`; false when none came.
    bool Take(const std::string& type, std::string& data, std::chrono::seconds limit = 20s)
    {
        // wait_for with a predicate checks the queue before sleeping, so an event that arrived
        // before Take is still found. Only the first match is removed; others of the same type
        // stay for later calls.
        std::unique_lock guard(lock);
        bool found = arrived.wait_for(guard, limit, [&] {
            for (auto it = events.begin(); it != events.end(); ++it) {
                if (it->first == type) {
                    data = it->second;
                    events.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // A snapshot of the types still queued, meaning those not yet taken.
    std::vector<std::string> Types()
    {
        std::lock_guard guard(lock);
        std::vector<std::string> types;
        for (auto& event : events)
            types.push_back(event.first);
        return types;
    }
};

class ZamEndToEndTest : public ::testing::Test {
protected:
    // Builds an install tree in the temporary folder (bin holding a copy of the agent, plus
    // configuration) and points every directory the agent and the client library use into that
    // folder, so runs never touch the real home or each other.
    void SetUp() override
    {
        m_home = m_dir.File("install");
        std::filesystem::create_directories(m_home + "/bin");
        std::filesystem::create_directories(m_home + "/configuration");
        std::filesystem::create_directories(m_dir.File("run"));
        std::filesystem::create_directories(m_dir.File("home"));
        std::filesystem::copy_file(OSTREL_AGENT_BINARY, m_home + "/bin/ostrel");
        // DEBUG, so that the log shows whether any secret reaches it.
        kqtest::WriteFileBytes(m_home + "/configuration/StartupOptions.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kqconfig version=\"1.0\"><kqmap>"
            "<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
            "<kqentry key=\"systemProperties\"><kqmap>"
            "<kqentry key=\"loglevel\"><kqint>5</kqint></kqentry>"
            "<kqentry key=\"pellumcontroller\"><kqstring></kqstring></kqentry>"
            "<kqentry key=\"zamlibrary\"><kqstring>lib/libostrel-zam.so</kqstring></kqentry>"
            "</kqmap></kqentry></kqmap></kqconfig>");
        setenv("OSTREL_HOME", m_home.c_str(), 1);
        setenv("OSTREL_RUNTIME_DIR", m_dir.File("run").c_str(), 1);
        setenv("XDG_DATA_HOME", m_dir.File("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_dir.File("run").c_str(), 1);
        setenv("HOME", m_dir.File("home").c_str(), 1);
        setenv("OSTREL_IDLE_CHECK_SECONDS", "30", 1);
        setenv("OSTREL_ZAM_LIBRARY", OSTREL_ZAM_LIBRARY, 1);
        // Set before the file exists: StartServer writes it, and some tests write it themselves or
        // check what happens when it is absent.
        setenv("OSTREL_ZAM_CONFIG", m_dir.File("zam.conf").c_str(), 1);
        // The identity library's libcurl must not wander off to a proxy.
        for (const char* variable : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            unsetenv(variable);
    }

    // After the helper processes stop, any agent still running is found through its lock file in
    // the runtime folder and sent SIGTERM.
    void TearDown() override
    {
        Terminate();
        Terminate2();
        Stop(m_listener);
        Stop(m_server);
        // The agent writes its pid into its instance lock file.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("run"))) {
            // Only files whose names contain ZVServiceManager are read as lock files.
            if (entry.path().filename().string().find("ZVServiceManager") == std::string::npos)
                continue;
            // atoi gives 0 for an empty or unreadable file, and the pid > 0 check then skips it.
            int pid = std::atoi(kqtest::ReadFileBytes(entry.path().string()).c_str());
            if (pid > 0)
                ::kill(pid, SIGTERM);
        }
    }

    // Starts the OAuth server and writes the library's configuration for it.
    void StartServer(const std::string& timeout = "2")
    {
        // The server writes its chosen port to this file once it is listening, so the file's
        // appearance is the sign that it is ready.
        std::string portFile = m_dir.File("port");
        // Each behaviour flag takes a "client:value" pair that ties it to one of the clients
        // above: 5 s token answers, 25 s accounts answers, 2 s token lifetime and 2 MiB tokens.
        std::vector<std::string> command { "/usr/bin/python3", OSTREL_OAUTH_SERVER, "--port-file", portFile, "--log",
            ServerLogPath(), "--slow", std::string(kSlowClient) + ":5", "--slow-accounts",
            std::string(kSlowAccountsClient) + ":25", "--expires", std::string(kShortLivedClient) + ":2",
            "--token-size", std::string(kBigTokenClient) + ":" + std::to_string(kBigTokenBytes) };
        // All clients share kSecret, so their behaviour differs only by client id.
        for (const char* client : { kClient, kSlowClient, kSlowAccountsClient, kShortLivedClient, kBigTokenClient }) {
            command.push_back("--client");
            command.push_back(std::string(client) + ":" + kSecret);
        }
        m_server = Spawn(command, m_dir.File("server.out"));
        // On timeout the server's own output is shown, which tells why it did not start.
        ASSERT_TRUE(kqtest::WaitUntil([&] { return std::filesystem::exists(portFile); }, 20s))
            << kqtest::ReadFileBytes(m_dir.File("server.out"));
        m_port = std::stoi(kqtest::ReadFileBytes(portFile));
        // The timeout text goes straight into timeout_seconds. The default "2" is already shorter
        // than the slow client's 5 s answers, and tests that must outlast the 25 s accounts answer
        // pass "60".
        WriteConfig(m_port, timeout);
    }

    // Both token URLs point at the same server under different paths, so the logged path tells
    // whether a connection used the prerelease key. Revocation and accounts have no prerelease
    // keys here and are shared.
    void WriteConfig(int port, const std::string& timeout)
    {
        std::string base = "http://127.0.0.1:" + std::to_string(port);
        kqtest::WriteFileBytes(m_dir.File("zam.conf"),
            "# test server\ntoken_url = " + base + "/token\nprerelease.token_url = " + base
                + "/pre/token\nrevocation_url = " + base + "/revoke\naccounts_url = " + base
                + "/accounts\ntimeout_seconds = " + timeout + "\n");
    }

    std::string ServerLogPath() const { return m_dir.File("server.log"); }
    std::string ServerLog() const { return kqtest::ReadFileBytes(ServerLogPath()); }
    std::vector<ServerEntry> ServerEntries() const { return ParseServerLog(ServerLog()); }
    std::string AgentLog() const { return kqtest::ReadFileBytes(m_dir.File("data") + "/Talvo/Ostrel4/logs/Ostrel_native.log"); }

    // Registers this session and waits until its queue receives events.
    void Listen()
    {
        // Registration alone does not prove delivery, so a probe event is dispatched and awaited
        // for up to 1 s at a time, again and again for up to 30 s, until one comes back.
        StatusData registered {};
        ASSERT_EQ(RegisterForEvents(kService, Inbox::Receive, &m_inbox, &registered), 1);
        ASSERT_TRUE(kqtest::WaitUntil([&] {
            Dispatch("zamtest.ready");
            std::string data;
            return m_inbox.Take("zamtest.ready", data, 1s);
        }, 30s));
    }

    // Sends an event of `type` from "app.zamtest" with its other fields null or zero. The status
    // is freed without being checked, because callers see delivery only by waiting for the event.
    static void Dispatch(const char* type)
    {
        EventData event { const_cast<char*>(type), 0, const_cast<char*>("app.zamtest"), nullptr, nullptr, 0, nullptr };
        StatusData status {};
        DispatchEvent(kService, &event, &status);
        FreeStatusData(&status);
    }

    // "merx.zamconnect" for this session: the reference text.
    std::string Connect(bool gmRelease = true)
    {
        // The reference must be a positive decimal number with no leading zero; later calls for
        // this connection pass it back as text.
        StatusData status = ZAMConnect(kService, gmRelease);
        EXPECT_EQ(status.failed, 0);
        EXPECT_EQ(status.status, 0) << (status.message ? status.message : "");
        std::string reference = status.message ? status.message : "";
        FreeStatusData(&status);
        EXPECT_TRUE(!reference.empty() && reference[0] != '0'
            && reference.find_first_not_of("0123456789") == std::string::npos)
            << reference;
        return reference;
    }

    // Asks for a token (or a revocation) and waits for its event.
    TokenEvent FetchToken(const std::string& reference, const char* client, const char* secret,
        const char* scope = nullptr, const char* user = "user-guid-1")
    {
        // The service account is null. The call only hands the request over: its message says so
        // with status 0, and the token or failure comes later as kTokenEvent. A scope of "REVOKE"
        // asks for revocation instead.
        StatusData status = ZAMFetchAccessToken(kService, reference.c_str(), client, secret, user, nullptr, scope);
        EXPECT_EQ(status.failed, 0);
        EXPECT_EQ(status.status, 0);
        EXPECT_EQ(std::string(status.message ? status.message : ""),
            std::string("Successfully called FetchAccessToken request in ZAMLib for extension '") + kService
                + "'. Status returned: 0");
        FreeStatusData(&status);
        std::string data;
        // Waits up to Take's default 20 s; when no event comes, data stays empty and
        // ParseTokenEvent flags it.
        EXPECT_TRUE(m_inbox.Take(kTokenEvent, data));
        return ParseTokenEvent(data);
    }

    // The values of `key` in the server's log entries (or in their forms), in order.
    std::vector<std::string> Logged(const std::string& key)
    {
        // A top-level field wins over a form field with the same key, and entries with neither add
        // nothing, so the result's indexes need not match the log's entries.
        std::vector<std::string> values;
        for (const ServerEntry& entry : ServerEntries()) {
            if (entry.fields.count(key))
                values.push_back(entry.Field(key));
            else if (entry.form.count(key))
                values.push_back(entry.Form(key));
        }
        return values;
    }

    // Posts to the server's revocation endpoint as the client would, behind the library's back.
    void RevokeAtServer(const std::string& token, const char* hint)
    {
        // curl -u sends the client id and secret by HTTP basic authentication, and -w writes only
        // the status code to `output`; anything but "200" fails the test. The library is bypassed,
        // so it keeps holding a token the server no longer takes.
        std::string output = m_dir.File("curl.out");
        pid_t curl = Spawn({ "/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                               std::string(kClient) + ":" + kSecret, "-d", "token=" + token, "-d",
                               std::string("token_type_hint=") + hint,
                               "http://127.0.0.1:" + std::to_string(m_port) + "/revoke" },
            output);
        int status = 0;
        ::waitpid(curl, &status, 0);
        ASSERT_EQ(kqtest::ReadFileBytes(output), "200");
    }

    // The HTTP status the server's accounts endpoint answers for `token`.
    std::string AccountsStatusAtServer(const std::string& token)
    {
        // Lets a test ask the server directly whether it still accepts a token: the tests expect
        // "200" while it is live and "401" after expiry or revocation.
        std::string output = m_dir.File("curl.out");
        pid_t curl = Spawn({ "/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                               "Authorization: Bearer " + token,
                               "http://127.0.0.1:" + std::to_string(m_port) + "/accounts" },
            output);
        int status = 0;
        ::waitpid(curl, &status, 0);
        return kqtest::ReadFileBytes(output);
    }

    // Every file a test writes (configuration, logs, captured output) lives under this folder.
    kqtest::TempDir m_dir;
    std::string m_home;
    // -1 means not started, which Stop skips.
    pid_t m_server = -1;
    pid_t m_listener = -1;
    int m_port = 0;
    Inbox m_inbox;
};

TEST_F(ZamEndToEndTest, ATokenReachesTheConnectingSessionOnlyAndEveryoneHearsOfTheUpdateCheck)
{
    StartServer();
    Listen();
    // Another host application, with a session of its own.
    std::string otherOutput = m_dir.File("listener.out");
    // A second process with a session of its own; the loop below keeps dispatching probes until
    // that process has printed one, which shows it receives events before the token is fetched.
    m_listener = Spawn({ OSTRELCTL_PATH, "listen", "--service", "svc.other" }, otherOutput);
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        Dispatch("zamtest.other-ready");
        std::this_thread::sleep_for(200ms);
        return kqtest::ReadFileBytes(otherOutput).find("zamtest.other-ready") != std::string::npos;
    }, 30s)) << kqtest::ReadFileBytes(otherOutput);

    std::string reference = Connect();
    TokenEvent token = FetchToken(reference, kClient, kSecret);
    EXPECT_EQ(token.status, 0);
    EXPECT_EQ(token.extensionId, kService);
    // Exactly one issued access_token in the server log lets the event's token be matched to the
    // one the server issued.
    std::vector<std::string> issued = Logged("access_token");
    ASSERT_EQ(issued.size(), 1u) << ServerLog();
    EXPECT_NE(token.Decoded().find("\"access_token\":\"" + issued[0] + "\""), std::string::npos) << token.Decoded();
    EXPECT_EQ(token.Decoded().find("refresh_token"), std::string::npos) << "the refresh token stays in the library";
    EXPECT_EQ(Logged("grant_type"), std::vector<std::string> { "client_credentials" });

    // Both sessions must hear the update check. The listener is then stopped and its pid reset
    // before its output is read, so TearDown does not stop it again.
    std::string none;
    EXPECT_TRUE(m_inbox.Take(kUpdateEvent, none));
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        return kqtest::ReadFileBytes(otherOutput).find(kUpdateEvent) != std::string::npos;
    }, 20s));
    Stop(m_listener);
    m_listener = -1;
    EXPECT_EQ(kqtest::ReadFileBytes(otherOutput).find(kTokenEvent), std::string::npos) << kqtest::ReadFileBytes(otherOutput);
}

// Status 11 with invalid_client is the server's rejection of the secret. The marker event gives
// the agent time to deliver whatever it would send, and only then is the queue searched for an
// update check.
TEST_F(ZamEndToEndTest, AWrongSecretComesBackAsARejectionWithoutUpdateCheck)
{
    StartServer();
    Listen();
    std::string reference = Connect();
    TokenEvent token = FetchToken(reference, kClient, "not-the-secret");
    EXPECT_EQ(token.status, 11);
    EXPECT_NE(token.Decoded().find("\"error\":\"invalid_client\""), std::string::npos) << token.Decoded();
    Dispatch("zamtest.marker");
    std::string data;
    ASSERT_TRUE(m_inbox.Take("zamtest.marker", data));
    for (const std::string& type : m_inbox.Types())
        EXPECT_NE(type, kUpdateEvent);
}

TEST_F(ZamEndToEndTest, AServerThatIsDownOrTooSlowGivesANetworkStatus)
{
    // A 1 s limit against the slow client's 5 s answers.
    StartServer("1");
    Listen();
    std::string reference = Connect();
    // Slower than the configured second.
    TokenEvent slow = FetchToken(reference, kSlowClient, kSecret);
    EXPECT_EQ(slow.status, 10);
    EXPECT_NE(slow.Decoded().find("\"error\":\"network\""), std::string::npos) << slow.Decoded();
    // "imed out" matches both "Timed out" and "timed out" in the reason text.
    EXPECT_NE(slow.Decoded().find("imed out"), std::string::npos) << slow.Decoded();

    // Nobody answers at all: a new connection reads the new configuration.
    WriteConfig(UnusedPort(), "2");
    // The new reference is taken after WriteConfig, so this exchange uses the unused port; the
    // error is still "network", as it was for the timeout.
    std::string unreachable = Connect();
    TokenEvent down = FetchToken(unreachable, kClient, kSecret);
    EXPECT_EQ(down.status, 10);
    EXPECT_NE(down.Decoded().find("\"error\":\"network\""), std::string::npos) << down.Decoded();
}

TEST_F(ZamEndToEndTest, TokensAreRefreshedAccountsReadAndRevocationEndsThem)
{
    StartServer();
    Listen();
    std::string reference = Connect();
    StatusData before = ZAMFetchAccounts(kService, reference.c_str(), kClient);
    EXPECT_EQ(before.status, 4); // no token yet
    FreeStatusData(&before);

    // Two fetches for the same grant: the first uses client credentials and the second the refresh
    // token held from the first, as the logged grant types show.
    EXPECT_EQ(FetchToken(reference, kClient, kSecret).status, 0);
    EXPECT_EQ(FetchToken(reference, kClient, kSecret).status, 0);
    EXPECT_EQ(Logged("grant_type"), (std::vector<std::string> { "client_credentials", "refresh_token" }));
    // refresh[0] comes from the first issue entry, because a top-level field wins in Logged; the
    // later revocation must name this token.
    std::vector<std::string> refresh = Logged("refresh_token");
    ASSERT_GE(refresh.size(), 1u);

    StatusData accounts = ZAMFetchAccounts(kService, reference.c_str(), kClient);
    EXPECT_EQ(accounts.failed, 0);
    EXPECT_EQ(accounts.status, 0);
    // Accounts answers synchronously: the JSON comes back in the status message, not as an event.
    EXPECT_EQ(std::string(accounts.message ? accounts.message : ""),
        "{\"accounts\": [{\"guid\": \"user-guid-1\", \"client\": \"client-one\"}]}");
    FreeStatusData(&accounts);

    // "REVOKE" revokes the refresh token, which ends its access tokens too.
    TokenEvent revoked = FetchToken(reference, kClient, kSecret, "REVOKE");
    EXPECT_EQ(revoked.status, 0);
    EXPECT_EQ(revoked.Decoded(), "{\"revoked\":true}");
    std::vector<ServerEntry> revocations;
    for (const ServerEntry& entry : ServerEntries()) {
        if (entry.Field("path") == "/revoke")
            revocations.push_back(entry);
    }
    ASSERT_EQ(revocations.size(), 1u) << ServerLog();
    EXPECT_EQ(revocations[0].Field("client"), kClient);
    EXPECT_EQ(revocations[0].Form("token"), refresh[0]);
    EXPECT_EQ(revocations[0].Form("token_type_hint"), "refresh_token");
    EXPECT_EQ(revocations[0].Field("result"), "revoked");
    // Once revoked, the client has no token held, so accounts gives the same status 4 as before
    // any fetch.
    StatusData after = ZAMFetchAccounts(kService, reference.c_str(), kClient);
    EXPECT_EQ(after.status, 4);
    FreeStatusData(&after);

    // The lower-case word is an ordinary scope: a new token.
    TokenEvent scoped = FetchToken(reference, kClient, kSecret, "revoke");
    EXPECT_EQ(scoped.status, 0);
    EXPECT_NE(scoped.Decoded().find("\"scope\":\"revoke\""), std::string::npos) << scoped.Decoded();
}

TEST_F(ZamEndToEndTest, DisconnectReleasesTheReferenceAndPrereleaseUsesItsOwnEndpoint)
{
    StartServer();
    Listen();
    // false connects as a prerelease product, which reads prerelease.token_url and so hits
    // /pre/token.
    std::string reference = Connect(false);
    EXPECT_EQ(FetchToken(reference, kClient, kSecret).status, 0);
    EXPECT_EQ(Logged("path"), std::vector<std::string> { "/pre/token" });

    StatusData released = ZAMDisconnect(kService, reference.c_str());
    EXPECT_EQ(released.status, 0);
    EXPECT_EQ(std::string(released.message ? released.message : ""),
        std::string("Successfully called ZAM_releaseRef in ZAMLib for extension '") + kService + "'. Status returned: 0");
    FreeStatusData(&released);
    // A released reference is unknown from then on, both to disconnect and to token calls.
    StatusData again = ZAMDisconnect(kService, reference.c_str());
    EXPECT_EQ(again.status, 2); // unknown reference
    FreeStatusData(&again);
    StatusData token = ZAMFetchAccessToken(kService, reference.c_str(), kClient, kSecret, "u", nullptr, nullptr);
    EXPECT_EQ(token.status, 2);
    FreeStatusData(&token);

    // Checked by the agent log's exact wording for a prerelease connection.
    std::string log = AgentLog();
    EXPECT_NE(log.find("ZAMManager::Connect attempting to connect to ZAM for extension : svc.zam using prerelease"),
        std::string::npos);
}

TEST_F(ZamEndToEndTest, WithoutAConfiguredServerConnectSaysWhichFileAndKey)
{
    std::string config = m_dir.File("zam.conf");
    struct Case {
        const char* contents; // null: no file at all
        std::string reason;
    };
    // First no file at all, then a file holding only a revocation URL; each case removes the
    // previous file before writing its own.
    const Case cases[] = {
        { nullptr, "the identity library's configuration file '" + config + "' cannot be read" },
        { "# nothing yet\nrevocation_url = https://identity.example/revoke\n",
            "the identity library's configuration file '" + config + "' has no token_url" },
    };
    for (const Case& c : cases) {
        std::filesystem::remove(config);
        if (c.contents)
            kqtest::WriteFileBytes(config, c.contents);
        // failed 0 with status 1: the call itself went through, and the message carries Load's
        // reason word for word, which the agent also logs.
        StatusData status = ZAMConnect(kService, true);
        EXPECT_EQ(status.failed, 0);
        EXPECT_EQ(status.status, 1);
        EXPECT_EQ(std::string(status.message ? status.message : ""),
            "Failed to retrieve an ZAMRef for extension 'svc.zam'. Error occurred: " + c.reason);
        FreeStatusData(&status);
        EXPECT_NE(AgentLog().find("ZAMManager::Connect no reference from ZAMLib for extension : svc.zam : " + c.reason),
            std::string::npos)
            << AgentLog();
    }
    // A prerelease connection names its own key too.
    StatusData prerelease = ZAMConnect(kService, false);
    // The file left by the last case lacks token_url, and a prerelease connection adds the mention
    // of its own key.
    EXPECT_NE(std::string(prerelease.message ? prerelease.message : "").find("has no token_url (nor prerelease.token_url)"),
        std::string::npos);
    FreeStatusData(&prerelease);
    // No connection was ever logged with an empty reference.
    EXPECT_EQ(AgentLog().find("connection established with reference : \n"), std::string::npos) << AgentLog();
}

TEST_F(ZamEndToEndTest, PlainHttpEndpointsAreRefusedUnlessLoopbackOrAllowed)
{
    struct Case {
        std::string lines;
        std::string refusedKey; // empty: the connection is made
    };
    const Case cases[] = {
        { "token_url = http://127.0.0.1:9/token\n", "" },
        { "token_url = http://127.8.9.10:9/token\n", "" },
        { "token_url = http://localhost:9/token\n", "" },
        { "token_url = http://[::1]:9/token\n", "" },
        { "token_url = HTTP://127.0.0.1/token\n", "" },
        { "token_url = https://identity.example/token\n", "" },
        { "token_url = http://192.0.2.10/token\n", "token_url 'http://192.0.2.10/token'" },
        { "token_url = http://127.0.0.1.example.net/token\n", "token_url 'http://127.0.0.1.example.net/token'" },
        { "token_url = http://127.0.0.1@identity.example/token\n", "token_url 'http://127.0.0.1@identity.example/token'" },
        { "token_url = https://identity.example/token\nrevocation_url = http://identity.example/revoke\n",
            "revocation_url 'http://identity.example/revoke'" },
        { "token_url = https://identity.example/token\naccounts_url = http://identity.example/accounts\n",
            "accounts_url 'http://identity.example/accounts'" },
        { "token_url = http://192.0.2.10/token\nallow_insecure_http = true\n", "" },
        { "token_url = http://192.0.2.10/token\nallow_insecure_http = yes\n", "token_url 'http://192.0.2.10/token'" },
    };
    for (const Case& c : cases) {
        kqtest::WriteFileBytes(m_dir.File("zam.conf"), c.lines);
        StatusData status = ZAMConnect(kService, true);
        std::string message = status.message ? status.message : "";
        if (c.refusedKey.empty()) {
            EXPECT_EQ(status.status, 0) << c.lines << message;
            // On success the message is the reference, released at once so each case starts fresh.
            StatusData released = ZAMDisconnect(kService, message.c_str());
            FreeStatusData(&released);
        } else {
            EXPECT_EQ(status.status, 1) << c.lines;
            // RefusedEndpoint's wording followed by Load's " in '<path>'".
            EXPECT_EQ(message,
                "Failed to retrieve an ZAMRef for extension 'svc.zam'. Error occurred: " + c.refusedKey
                    + " is not https: it would send secrets in clear (use https, or set allow_insecure_http = true) in '"
                    + m_dir.File("zam.conf") + "'")
                << c.lines;
        }
        FreeStatusData(&status);
    }
}

TEST_F(ZamEndToEndTest, WithoutALibraryEveryCallFails)
{
    // A library path that does not exist: each call then fails with status 1, except proxy
    // credentials, which answer -1 and say the library is not available.
    setenv("OSTREL_ZAM_LIBRARY", "/nonexistent/libostrel-zam.so", 1);
    StatusData connect = ZAMConnect(kService, true);
    EXPECT_EQ(connect.failed, 0);
    EXPECT_EQ(connect.status, 1);
    FreeStatusData(&connect);
    for (StatusData status : { ZAMDisconnect(kService, "1"),
             ZAMFetchAccessToken(kService, "1", kClient, kSecret, "u", nullptr, nullptr),
             ZAMFetchAccounts(kService, "1", kClient) }) {
        EXPECT_EQ(status.failed, 0);
        EXPECT_EQ(status.status, 1);
        FreeStatusData(&status);
    }
    // failed 0 with status -1: the call reached the agent, which answered without a library.
    StatusData proxy = ZAMSetProxyCredentials(kService, "user", "pr0xy-Passphrase");
    EXPECT_EQ(proxy.failed, 0);
    EXPECT_EQ(proxy.status, -1);
    EXPECT_NE(std::string(proxy.message ? proxy.message : "").find("Identity library not available"), std::string::npos);
    FreeStatusData(&proxy);
    // The agent still serves everything else.
    Listen();
}

TEST_F(ZamEndToEndTest, AnIncompleteLibraryIsNotUsed)
{
    // A library that exports only ZAM_createRef: the agent must refuse it as a whole and name a
    // missing function in its log.
    setenv("OSTREL_ZAM_LIBRARY", OSTREL_ZAM_INCOMPLETE_LIBRARY, 1);
    StatusData connect = ZAMConnect(kService, true);
    EXPECT_EQ(connect.status, 1);
    FreeStatusData(&connect);
    StatusData token = ZAMFetchAccessToken(kService, "1", kClient, kSecret, "u", nullptr, nullptr);
    EXPECT_EQ(token.status, 1);
    FreeStatusData(&token);
    EXPECT_NE(AgentLog().find("the identity library has no function ZAM_releaseRef"), std::string::npos) << AgentLog();
}

TEST_F(ZamEndToEndTest, ProxyCredentialsNeedAUserAndReachTheLibrary)
{
    // A user name of blanks alone is refused with status 1, like none at all.
    StatusData blank = ZAMSetProxyCredentials(kService, "   ", "pr0xy-Passphrase");
    EXPECT_EQ(blank.status, 1);
    FreeStatusData(&blank);
    StatusData set = ZAMSetProxyCredentials(kService, "proxyuser", "pr0xy-Passphrase");
    EXPECT_EQ(set.failed, 0);
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(std::string(set.message ? set.message : ""),
        "Successfully called ZAM_setProxyCredentials in ZAMLib for extension 'svc.zam'. Status returned: 0");
    FreeStatusData(&set);
}

TEST_F(ZamEndToEndTest, ADebugLogOfAWholeRunHoldsNoSecret)
{
    StartServer();
    Listen();
    // Runs through each path that handles a secret: proxy credentials, two grants, accounts, a
    // wrong secret, revocation and disconnect.
    StatusData proxy = ZAMSetProxyCredentials(kService, "proxyuser", "pr0xy-Passphrase");
    FreeStatusData(&proxy);
    std::string reference = Connect();
    TokenEvent first = FetchToken(reference, kClient, kSecret);
    ASSERT_EQ(first.status, 0);
    TokenEvent second = FetchToken(reference, kClient, kSecret);
    ASSERT_EQ(second.status, 0);
    StatusData accounts = ZAMFetchAccounts(kService, reference.c_str(), kClient);
    FreeStatusData(&accounts);
    EXPECT_EQ(FetchToken(reference, kClient, "wrong-Secret-Text").status, 11);
    EXPECT_EQ(FetchToken(reference, kClient, kSecret, "REVOKE").status, 0);
    StatusData released = ZAMDisconnect(kService, reference.c_str());
    FreeStatusData(&released);
    // The last calls' results are logged once their answers are written.
    Dispatch("zamtest.marker");
    std::string data;
    ASSERT_TRUE(m_inbox.Take("zamtest.marker", data));

    std::string log = AgentLog();
    ASSERT_NE(log.find("DEBUG Request received: 'merx.zamfetchaccesstoken'"), std::string::npos) << "not a DEBUG log";
    // The request line is logged with its secret masked, which shows the request reached the log
    // without its value.
    EXPECT_NE(log.find("clientsecret = ***"), std::string::npos) << log;
    // Both the base-64 details as sent and their decoded JSON count as secrets, and so does every
    // access and refresh token the server logged.
    std::vector<std::string> secrets { kSecret, "wrong-Secret-Text", "pr0xy-Passphrase", first.details,
        second.details, first.Decoded(), second.Decoded() };
    for (const std::string& token : Logged("access_token"))
        secrets.push_back(token);
    for (const std::string& token : Logged("refresh_token"))
        secrets.push_back(token);
    for (const std::string& secret : secrets) {
        // An empty string would be "found" anywhere by find, so each secret must be non-empty.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds '" << secret << "'";
        // A line-broken base-64 text may be cut: its first line alone counts too.
        EXPECT_EQ(log.find(secret.substr(0, secret.find('\r'))), std::string::npos) << secret;
    }
}

}

namespace {

// Runs ostrelctl to its end: (exit code, what it wrote).
std::pair<int, std::string> RunTool(const std::vector<std::string>& arguments, const std::string& output)
{
    // Runs the command-line tool with `arguments` and waits; a tool that ended by a signal reports
    // -1 in place of an exit code.
    std::vector<std::string> command { OSTRELCTL_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t pid = Spawn(command, output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(output) };
}

TEST_F(ZamEndToEndTest, OstrelctlPrintsTheTokenEventAndTheAccounts)
{
    StartServer();
    // The tool is given the name of the variable that holds the secret, not the secret itself.
    setenv("ZAMTEST_SECRET", kSecret, 1);
    auto [tokenCode, token] = RunTool({ "zam", "token", "--client", kClient, "--secret-env", "ZAMTEST_SECRET",
                                          "--user", "user-guid-1", "--scope", "read" },
        m_dir.File("token.out"));
    EXPECT_EQ(tokenCode, 0) << token;
    std::vector<std::string> issued = Logged("access_token");
    ASSERT_EQ(issued.size(), 1u) << ServerLog();
    // The tool prints the event as JSON with its own extension id and the base-64 details,
    // followed by a "decoded" copy in which inner quotes are escaped.
    EXPECT_NE(token.find("{\"type\":\"com.talvo.merx.events.internal.zam.FetchAccessToken\",\"status\":0,"
                         "\"extensionId\":\"ostrelctl\",\"details\":\""),
        std::string::npos)
        << token;
    EXPECT_NE(token.find("\"decoded\":\"{\\\"access_token\\\":\\\"" + issued[0] + "\\\""), std::string::npos) << token;

    auto [accountsCode, accounts] = RunTool(
        { "zam", "accounts", "--client", kClient, "--secret-env", "ZAMTEST_SECRET" }, m_dir.File("accounts.out"));
    EXPECT_EQ(accountsCode, 0) << accounts;
    // No --user is given, and the server lists the account with an empty guid.
    EXPECT_EQ(accounts, "status: 0\nmessage: {\"accounts\": [{\"guid\": \"\", \"client\": \"client-one\"}]}\n");

    setenv("ZAMTEST_SECRET", "not-the-secret", 1);
    auto [wrongCode, wrong] = RunTool({ "zam", "token", "--client", kClient, "--secret-env", "ZAMTEST_SECRET" },
        m_dir.File("wrong.out"));
    // Exit code 1 for a refused token and 2 for a usage error, such as a missing --secret-env.
    EXPECT_EQ(wrongCode, 1) << wrong;
    EXPECT_NE(wrong.find("\"status\":11"), std::string::npos) << wrong;

    auto [usageCode, usage] = RunTool({ "zam", "token", "--client", kClient }, m_dir.File("usage.out"));
    // Without --secret-env the tool stops with a usage error.
    EXPECT_EQ(usageCode, 2) << usage;
}

}

namespace {

TEST_F(ZamEndToEndTest, TokensGoThroughTheConfiguredProxyWithTheCredentialsGiven)
{
    StartServer();
    // The proxy demands these credentials. The proxy line is appended to the file StartServer
    // wrote, so the endpoints stay the same.
    updatetest::TinyProxy proxy(m_dir.Path(), updatetest::ProxyCredentialsPair { "proxyuser", "pr0xy-Passphrase" });
    ASSERT_NE(proxy.Port(), 0);
    kqtest::WriteFileBytes(m_dir.File("zam.conf"),
        kqtest::ReadFileBytes(m_dir.File("zam.conf")) + "proxy = http://" + proxy.HostPort() + "\n");
    Listen();
    std::string reference = Connect();
    // The proxy wants credentials nobody has given yet (it answers 407, or
    // drops the connection before reading the request body).
    TokenEvent refused = FetchToken(reference, kClient, kSecret);
    EXPECT_TRUE(refused.status == 12 || refused.status == 10) << refused.Decoded();
    // No token was issued, so the request never got through to the server.
    EXPECT_TRUE(Logged("access_token").empty());

    StatusData set = ZAMSetProxyCredentials(kService, "proxyuser", "pr0xy-Passphrase");
    EXPECT_EQ(set.status, 0);
    FreeStatusData(&set);
    TokenEvent token = FetchToken(reference, kClient, kSecret);
    EXPECT_EQ(token.status, 0) << token.Decoded();
    EXPECT_EQ(Logged("access_token").size(), 1u);
    bool proxied = false;
    // A POST line carrying an absolute URI shows that libcurl sent the request through the proxy
    // rather than straight to the server.
    for (const std::string& line : proxy.Requests())
        proxied = proxied || line.find("POST http://127.0.0.1:") == 0;
    EXPECT_TRUE(proxied) << proxy.Log();
}

}

namespace {

TEST_F(ZamEndToEndTest, EachAccountKeepsItsOwnTokens)
{
    StartServer();
    Listen();
    std::string reference = Connect();
    // The accounts alternate, so if tokens were shared, the third and fourth calls would refresh
    // with the other account's token.
    for (const char* user : { "account-A", "account-B", "account-A", "account-B" })
        EXPECT_EQ(FetchToken(reference, kClient, kSecret, nullptr, user).status, 0) << user;

    std::vector<ServerEntry> issued;
    for (const ServerEntry& entry : ServerEntries()) {
        if (entry.Field("result") == "issued")
            issued.push_back(entry);
    }
    ASSERT_EQ(issued.size(), 4u) << ServerLog();
    // First a grant of each account's own, then each refreshes with its own refresh token.
    EXPECT_EQ(issued[0].Form("grant_type"), "client_credentials");
    EXPECT_EQ(issued[1].Form("grant_type"), "client_credentials");
    EXPECT_EQ(issued[1].Form("user_account_guid"), "account-B");
    EXPECT_EQ(issued[2].Form("grant_type"), "refresh_token");
    // Each refresh sends the refresh token issued earlier to the same account: entry 2 uses entry
    // 0's, and entry 3 uses entry 1's.
    EXPECT_EQ(issued[2].Form("refresh_token"), issued[0].Field("refresh_token"));
    EXPECT_EQ(issued[3].Form("grant_type"), "refresh_token");
    EXPECT_EQ(issued[3].Form("refresh_token"), issued[1].Field("refresh_token"));
    std::vector<std::string> accounts;
    for (const ServerEntry& entry : issued)
        accounts.push_back(entry.Field("account"));
    EXPECT_EQ(accounts, (std::vector<std::string> { "account-A", "account-B", "account-A", "account-B" }));

    // Another scope of the same account is a grant of its own too.
    EXPECT_EQ(FetchToken(reference, kClient, kSecret, "read", "account-A").status, 0);
    // A new scope makes a new grant with no refresh token held, so client credentials are used.
    EXPECT_EQ(Logged("grant_type").back(), "client_credentials");
}

TEST_F(ZamEndToEndTest, AnExpiredTokenIsRenewedBeforeUseAndARefusedOneOnce)
{
    StartServer();
    Listen();
    std::string reference = Connect();
    // This client's tokens live 2 s, so the library's renewal time passes almost at once.
    TokenEvent token = FetchToken(reference, kShortLivedClient, kSecret);
    ASSERT_EQ(token.status, 0);
    EXPECT_NE(token.Decoded().find("\"expires_in\":2"), std::string::npos) << token.Decoded();
    std::string first = Logged("access_token").back();
    // Until the server itself no longer takes the token.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return AccountsStatusAtServer(first) == "401"; }, 20s));
    // Entries after this mark belong to the accounts call alone.
    size_t mark = ServerEntries().size();

    StatusData accounts = ZAMFetchAccounts(kService, reference.c_str(), kShortLivedClient);
    EXPECT_EQ(accounts.status, 0) << (accounts.message ? accounts.message : "");
    FreeStatusData(&accounts);
    std::vector<ServerEntry> entries = ServerEntries();
    // Exactly two entries: a refresh and then the accounts answer. No 401 comes between them,
    // because the library renewed the token before use.
    ASSERT_EQ(entries.size(), mark + 2) << ServerLog();
    EXPECT_EQ(entries[mark].Form("grant_type"), "refresh_token");
    EXPECT_EQ(entries[mark].Field("result"), "issued");
    EXPECT_EQ(entries[mark + 1].Field("result"), "accounts");
    EXPECT_EQ(entries[mark + 1].Field("access_token"), entries[mark].Field("access_token"));

    // A token the server stopped taking before its time: one 401, renewed, asked again.
    TokenEvent lasting = FetchToken(reference, kClient, kSecret);
    ASSERT_EQ(lasting.status, 0);
    std::string revoked = Logged("access_token").back();
    // Revoked behind the library's back, so the library still sends this token.
    RevokeAtServer(revoked, "access_token");
    mark = ServerEntries().size();
    accounts = ZAMFetchAccounts(kService, reference.c_str(), kClient);
    EXPECT_EQ(accounts.status, 0) << (accounts.message ? accounts.message : "");
    FreeStatusData(&accounts);
    entries = ServerEntries();
    // Three entries: the refused request, one refresh, then the accounts answer.
    ASSERT_EQ(entries.size(), mark + 3) << ServerLog();
    EXPECT_EQ(entries[mark].Field("result"), "invalid_token");
    EXPECT_EQ(entries[mark].Field("refused_token"), revoked);
    EXPECT_EQ(entries[mark + 1].Form("grant_type"), "refresh_token");
    EXPECT_EQ(entries[mark + 2].Field("result"), "accounts");
}

}

namespace {

std::pair<int, std::string> RunZamTool(const std::vector<std::string>& arguments, const std::string& output)
{
    // Like RunTool, with "zam" placed before the arguments.
    std::vector<std::string> command { OSTRELCTL_PATH, "zam" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t pid = Spawn(command, output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(output) };
}

TEST_F(ZamEndToEndTest, ASlowAccountsCallHoldsUpNoOtherProgram)
{
    // 60 s, so the accounts client's 25 s answer stays within the limit.
    StartServer("60");
    setenv("ZAMTEST_SECRET", kSecret, 1);
    Listen();
    std::string reference = Connect();
    ASSERT_EQ(FetchToken(reference, kSlowAccountsClient, kSecret).status, 0);
    std::atomic<bool> accountsReturned { false };
    int accountsStatus = -1;
    // The accounts call blocks on its own thread while the main thread watches the server log for
    // "waiting", so the other program starts only once that answer is due.
    std::thread accounts([&] {
        StatusData status = ZAMFetchAccounts(kService, reference.c_str(), kSlowAccountsClient);
        accountsStatus = status.status;
        FreeStatusData(&status);
        accountsReturned = true;
    });
    bool waiting = kqtest::WaitUntil([&] {
        for (const ServerEntry& entry : ServerEntries()) {
            if (entry.Field("result") == "waiting")
                return true;
        }
        return false;
    }, 30s);
    // Another program connects, fetches a token and hears of it while the accounts call still runs.
    auto [code, output] = RunZamTool(
        { "token", "--service", "svc.other", "--client", kClient, "--secret-env", "ZAMTEST_SECRET" },
        m_dir.File("other.out"));
    // Read before join: true only if the other run ended while the accounts call was still out.
    bool otherFinishedFirst = !accountsReturned;
    accounts.join();
    // Asserted only after join, so an early return never leaves the thread running.
    ASSERT_TRUE(waiting) << ServerLog();
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("\"status\":0,\"extensionId\":\"svc.other\""), std::string::npos) << output;
    EXPECT_TRUE(otherFinishedFirst) << "the other program waited for the accounts call";
    EXPECT_EQ(accountsStatus, 0);
    // The server's order: the other token was issued while the accounts answer was still due.
    std::vector<std::string> order;
    for (const ServerEntry& entry : ServerEntries()) {
        if (entry.Field("client") == kClient || entry.Field("result") == "accounts")
            order.push_back(entry.Field("client") + " " + entry.Field("result"));
    }
    EXPECT_EQ(order, (std::vector<std::string> { "client-one issued", "client-slow-accounts accounts" }));
}

TEST_F(ZamEndToEndTest, OstrelctlCarriesATwoMegabyteTokenAndTellsNoOtherSession)
{
    StartServer("30");
    setenv("ZAMTEST_SECRET", kSecret, 1);
    std::string otherOutput = m_dir.File("listener.out");
    // A second session that must hear the update check and nothing else.
    m_listener = Spawn({ OSTRELCTL_PATH, "listen", "--service", "svc.other" }, otherOutput);
    Listen();
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        Dispatch("zamtest.other-ready");
        std::this_thread::sleep_for(200ms);
        return kqtest::ReadFileBytes(otherOutput).find("zamtest.other-ready") != std::string::npos;
    }, 30s)) << kqtest::ReadFileBytes(otherOutput);

    auto [code, output] = RunZamTool({ "token", "--client", kBigTokenClient, "--secret-env", "ZAMTEST_SECRET" },
        m_dir.File("token.out"));
    EXPECT_EQ(code, 0) << output.substr(0, 1000);
    std::vector<std::string> issued = Logged("access_token");
    ASSERT_EQ(issued.size(), 1u);
    // The server issued exactly kBigTokenBytes, and the check below finds the whole token in the
    // tool's output, so nothing on the way cut it short.
    ASSERT_EQ(issued[0].size(), kBigTokenBytes);
    EXPECT_NE(output.find("\"decoded\":\"{\\\"access_token\\\":\\\"" + issued[0] + "\\\""), std::string::npos)
        << output.substr(0, 1000);

    // Our own session heard everything; the other one only of the update check.
    Dispatch("zamtest.marker");
    ASSERT_TRUE(kqtest::WaitUntil([&] {
        return kqtest::ReadFileBytes(otherOutput).find("zamtest.marker") != std::string::npos;
    }, 20s));
    std::string other = kqtest::ReadFileBytes(otherOutput);
    EXPECT_NE(other.find("com.talvo.merx.events.CheckZorbUpdate"), std::string::npos) << other;
    // Nor did any event of the other prefixes named here reach it.
    EXPECT_EQ(other.find("pellum."), std::string::npos) << other;
    EXPECT_EQ(other.find("ostrelctl.zam"), std::string::npos) << other;
    EXPECT_EQ(other.find(kTokenEvent), std::string::npos) << other.substr(0, 1000);
}

TEST_F(ZamEndToEndTest, OstrelctlRevokesTheTokenItIsGivenAndSaysWhenNothingWasHeld)
{
    StartServer();
    setenv("ZAMTEST_SECRET", kSecret, 1);
    auto [tokenCode, token] = RunZamTool({ "token", "--client", kClient, "--secret-env", "ZAMTEST_SECRET" },
        m_dir.File("token.out"));
    ASSERT_EQ(tokenCode, 0) << token;
    std::string issued = Logged("access_token").back();
    // The token is shown to be live before revocation, so the later 401 comes from the revocation.
    ASSERT_EQ(AccountsStatusAtServer(issued), "200");

    // A new run holds nothing of its own: it says so and fails.
    auto [heldCode, held] = RunZamTool(
        { "token", "--client", kClient, "--secret-env", "ZAMTEST_SECRET", "--scope", "REVOKE" }, m_dir.File("held.out"));
    EXPECT_EQ(heldCode, 1) << held;
    EXPECT_NE(held.find("nothing was revoked: this connection held no token"), std::string::npos) << held;

    // The token goes by variable name, as the secret does.
    setenv("ZAMTEST_TOKEN", issued.c_str(), 1);
    auto [code, output] = RunZamTool({ "token", "--client", kClient, "--secret-env", "ZAMTEST_SECRET", "--scope",
                                         "REVOKE", "--token-env", "ZAMTEST_TOKEN" },
        m_dir.File("revoke.out"));
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("\"decoded\":\"{\\\"revoked\\\":true}\""), std::string::npos) << output;
    std::vector<ServerEntry> entries = ServerEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().Field("path"), "/revoke");
    EXPECT_EQ(entries.back().Form("token"), issued);
    EXPECT_EQ(entries.back().Field("result"), "revoked");
    EXPECT_EQ(AccountsStatusAtServer(issued), "401");
    // The revoked token is not written to the agent log either.
    EXPECT_EQ(AgentLog().find(issued), std::string::npos) << "the log holds the revoked token";

    // --token-env without the REVOKE scope is a usage error, exit code 2.
    auto [usageCode, usage] = RunZamTool(
        { "token", "--client", kClient, "--secret-env", "ZAMTEST_SECRET", "--token-env", "ZAMTEST_TOKEN" },
        m_dir.File("usage.out"));
    EXPECT_EQ(usageCode, 2) << usage;
}

TEST_F(ZamEndToEndTest, OstrelctlFailuresSayWhyOnStandardError)
{
    StartServer();
    // No accounts endpoint: the token comes, the accounts call says what is missing.
    kqtest::WriteFileBytes(m_dir.File("zam.conf"),
        "token_url = http://127.0.0.1:" + std::to_string(m_port) + "/token\n");
    // With only token_url in the file, the accounts call fails with status 3, and the reason
    // appears both in the printed message and on standard error.
    setenv("ZAMTEST_SECRET", kSecret, 1);
    auto [accountsCode, accounts] = RunZamTool(
        { "accounts", "--client", kClient, "--secret-env", "ZAMTEST_SECRET" }, m_dir.File("accounts.out"));
    EXPECT_EQ(accountsCode, 1) << accounts;
    std::string reason = "the identity library's configuration file '" + m_dir.File("zam.conf") + "' has no accounts_url";
    EXPECT_NE(accounts.find("status: 3\nmessage: " + reason + "\n"), std::string::npos) << accounts;
    EXPECT_NE(accounts.find("ostrelctl: accounts failed (status 3): " + reason + "\n"), std::string::npos) << accounts;

    setenv("ZAMTEST_SECRET", "not-the-secret", 1);
    auto [tokenCode, token] = RunZamTool({ "token", "--client", kClient, "--secret-env", "ZAMTEST_SECRET" },
        m_dir.File("token.out"));
    EXPECT_EQ(tokenCode, 1) << token;
    EXPECT_NE(token.find("\"status\":11"), std::string::npos) << token;
    EXPECT_NE(token.find("ostrelctl: no token: the identity server refused the client or grant (status 11): "
                         "invalid_client"),
        std::string::npos)
        << token;

    // With no file at all even connect fails, and the tool repeats the agent's whole failure
    // message.
    std::filesystem::remove(m_dir.File("zam.conf"));
    auto [connectCode, connect] = RunZamTool({ "connect" }, m_dir.File("connect.out"));
    EXPECT_EQ(connectCode, 1) << connect;
    EXPECT_NE(connect.find("ostrelctl: connect failed (status 1): Failed to retrieve an ZAMRef for extension "
                           "'ostrelctl'. Error occurred: the identity library's configuration file '"
            + m_dir.File("zam.conf") + "' cannot be read"),
        std::string::npos)
        << connect;
}

}
