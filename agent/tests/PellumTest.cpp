// The application bridge through a real agent: clients dispatch "pellum."
// events and read the answers from their own session queues.

#include "AgentFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;

namespace {

using EventMap = Ref<data::IKQMap>;

// Renders one entry of an event map as text, or "<absent>" when the key is missing, so checks
// against expected text fail with a readable value instead of needing a null check.
std::string Entry(data::IKQMap* event, const char* key)
{
    IKQType* value = event->Get(data::IKQString::UTF8String(key));
    return value ? kqtest::Describe(value) : std::string("<absent>");
}

// One client session: a thread that long-polls its queue and keeps what arrives.
class Session {
public:
    // Each session owns its client connection and starts its polling thread at once; m_poller is
    // declared last, so every member the thread touches is already built when it starts.
    Session(INCService* client, std::string id, std::string appId)
        : m_client(client)
        , m_id(std::move(id))
        , m_appId(std::move(appId))
    {
        // The lambda captures this, so the Session must not be moved or copied while the thread
        // runs; sessions are held by unique_ptr for that reason.
        m_poller = std::thread([this] { Poll(); });
    }
    // Joining in the destructor keeps the thread from outliving the deque, mutex and client it
    // uses.
    ~Session() { Join(); }

    const std::string& Id() const { return m_id; }
    const std::string& AppId() const { return m_appId; }
    // Only raises the flag: a poll already waiting in the agent keeps the thread busy until the
    // agent answers or goes away, which is why TearDown and Restart stop the agent before the
    // sessions are destroyed.
    void RequestStop() { m_stop = true; }
    void Join()
    {
        m_stop = true;
        if (m_poller.joinable())
            m_poller.join();
    }

    // The first event (in arrival order) that `match` accepts, taken out;
    // null when none arrives in time.
    EventMap Take(const std::function<bool(data::IKQMap*)>& match, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        // The deadline is fixed once, so repeated wake-ups do not extend the limit; after each
        // wake-up the whole deque is scanned again, and events that do not match stay queued for
        // later calls.
        std::unique_lock guard(m_lock);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (auto it = m_events.begin(); it != m_events.end(); ++it) {
                if (match(it->Get())) {
                    EventMap found = *it;
                    m_events.erase(it);
                    return found;
                }
            }
            // A timeout returns null at once, without a last scan; any other wake-up, spurious or
            // not, loops back to the scan.
            if (m_arrived.wait_until(guard, deadline) == std::cv_status::timeout)
                return nullptr;
        }
    }
    EventMap TakeType(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        // Events with no type render as "<absent>" and so never match a real type.
        return Take([&](data::IKQMap* event) { return Entry(event, "type") == type; }, limit);
    }

private:
    void Poll()
    {
        // Each round is one blocking merx.waitforevent call for this session's queue; everything
        // it returns is appended in arrival order and waiting Take calls are woken.
        while (!m_stop) {
            try {
                // Releases the objects made by this round before the next, since the loop can run
                // for the whole test.
                base::AutoReleasePoolScope pool;
                INCRequest* request = INCRequest::Request(KQSTR("merx.waitforevent"));
                request->Params()->Set(KQSTR("sessionid"), data::IKQString::UTF8String(m_id.c_str()));
                INCResult* result = m_client->Execute(request);
                // A result without an event list leaves events null; the loop below then adds
                // nothing but still wakes the waiters.
                auto* events = dynamic_cast<data::IKQList*>(result->Results()->Get(KQSTR("event")));
                // The lock is taken only after Execute returns, so a Take never waits for the
                // agent while holding it.
                std::lock_guard guard(m_lock);
                for (int32_t i = 0; events && i < events->Count(); ++i)
                    m_events.push_back(EventMap(dynamic_cast<data::IKQMap*>(events->Get(i))));
                m_arrived.notify_all();
            } catch (const base::IKQException&) {
                // Any exception of this type ends the thread, so Join does not block once the
                // agent is stopped.
                return; // The agent has gone.
            }
        }
    }

    Ref<INCService> m_client;
    std::string m_id;
    std::string m_appId;
    // Atomic because the test thread sets it while the poller reads it.
    std::atomic<bool> m_stop { false };
    // Guards m_events; m_arrived is signalled under it after each poll.
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<EventMap> m_events;
    std::thread m_poller;
};

// Each test runs its own agent with a configuration naming lib/libostrel-pellum.so below the
// install folder; that file exists only when a test copies it there, and OSTREL_PELLUM_CONTROLLER
// in the agent's environment, pushed before Start, replaces the configured library.
class PellumTest : public kqtest::AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        WriteConfig(Config("lib/libostrel-pellum.so"));
    }
    void TearDown() override
    {
        // Stop flags first, then the agents end so the pending polls return, then the sessions
        // join as they are destroyed; clearing them while the agent still ran would block on the
        // waiting polls.
        for (auto& session : m_sessions)
            session->RequestStop();
        AgentFixture::TearDown(); // Ends the agents: the polls return.
        m_sessions.clear();
        // Applications started through LaunchApp were not started by the test itself, so they are
        // killed by the pids recorded from their reports.
        for (pid_t pid : m_launched)
            kill(pid, SIGKILL);
    }

    // Log level INFO, and the controller library named by the system property (if any).
    static std::string Config(const std::string& controller)
    {
        // An empty name leaves the property out altogether.
        std::string property = controller.empty()
            ? std::string()
            : "<kqentry key=\"pellumcontroller\"><kqstring>" + controller + "</kqstring></kqentry>";
        return kqtest::ConfigXml("<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
                                 "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"loglevel\"><kqint>3</kqint></kqentry>"
            + property + "</kqmap></kqentry>");
    }

    void Start()
    {
        // The client is made only once the agent serves, so the first request does not race its
        // start-up.
        m_agent = StartAgent();
        ASSERT_TRUE(WaitUntilServing());
        m_client = NewClient(4);
    }
    // Environment entries pushed before this call reach the new agent; sessions are destroyed only
    // after the old agent has exited, which must happen with status 0 on SIGTERM, and references
    // to sessions taken earlier are no longer valid afterwards.
    void Restart()
    {
        for (auto& session : m_sessions)
            session->RequestStop();
        kill(m_agent, SIGTERM);
        ASSERT_EQ(WaitForExit(m_agent), 0);
        m_sessions.clear();
        m_client.Reset();
        Start();
    }

    std::string PellumLogPath() const { return m_data + "/Talvo/Ostrel4/logs/Pellum.log"; }
    // Waits until the file contains the text; the file is read again on each try, so lines written
    // after the call still count.
    bool Logged(const std::string& path, const std::string& text)
    {
        return kqtest::WaitUntil([&] { return kqtest::ReadFileBytes(path).find(text) != std::string::npos; });
    }
    bool PellumLogged(const std::string& text) { return Logged(PellumLogPath(), text); }
    bool AgentLogged(const std::string& text) { return Logged(LogPath(), text); }

    // A polling session whose queue exists when this returns.
    Session& Open(const std::string& id, const std::string& appId)
    {
        // Each session gets its own single connection; waiting for the agent's log line about this
        // session's queue makes sure the queue exists before the caller dispatches anything meant
        // to reach it.
        m_sessions.push_back(std::make_unique<Session>(NewClient(1), id, appId));
        EXPECT_TRUE(AgentLogged("Updating EventQueue(" + id + ") last usage"));
        return *m_sessions.back();
    }

    // The sender's sessionid is where the bridge routes answers and errors, and its appid is what
    // that session's queue learns for the end-point list; scope and extensionid come back
    // unchanged in answers.
    data::IKQMutableMap* Message(const Session& from, const std::string& type, const std::string& xml)
    {
        data::IKQMutableMap* event = data::IKQMutableMap::Map();
        event->Set(KQSTR("type"), data::IKQString::UTF8String(type.c_str()));
        event->Set(KQSTR("scope"), data::IKQNumber::Int(0));
        event->Set(KQSTR("appid"), data::IKQString::UTF8String(from.AppId().c_str()));
        event->Set(KQSTR("extensionid"), KQSTR("ext.bridge-test"));
        event->Set(KQSTR("sessionid"), data::IKQString::UTF8String(from.Id().c_str()));
        event->Set(KQSTR("data"), data::IKQString::UTF8String(xml.c_str()));
        return event;
    }
    // Dispatches the event; the call's "status" and "message".
    std::pair<std::string, std::string> Dispatch(data::IKQMap* event)
    {
        // Goes through the test's main client, separate from the sessions' own connections, which
        // are held by their waiting polls.
        INCRequest* request = INCRequest::Request(KQSTR("merx.dispatchevent"));
        request->Params()->Set(KQSTR("event"), event);
        INCResult* result = m_client->Execute(request);
        // A status of "0" means the dispatch was accepted, not that the bridge handled it; a
        // failing dispatch, as with a non-string type, gives "-1" with the error text in message.
        return { Entry(result->Results(), "status"), Entry(result->Results(), "message") };
    }
    // Sends a request and returns the answer that comes back to the sender
    // (its own type, or an error message).
    EventMap Ask(Session& from, const std::string& type, const std::string& xml)
    {
        // Only the sender's own queue is searched, and only for the same type or an error, so
        // broadcast events there are skipped but stay queued.
        EXPECT_EQ(Dispatch(Message(from, type, xml)).first, "0");
        return from.Take([&](data::IKQMap* event) {
            std::string got = Entry(event, "type");
            return got == type || got == "pellum.ErrorMessage";
        });
    }
    std::string AnswerData(Session& from, const std::string& type, const std::string& xml)
    {
        EventMap answer = Ask(from, type, xml);
        if (!answer)
            return "<no answer>";
        // Error answers are prefixed "error: " so a test can compare either kind with one string.
        return Entry(answer, "type") == type ? Entry(answer, "data") : "error: " + Entry(answer, "data");
    }
    // True when a request that expects no answer was dropped: a marker sent
    // after it comes back first and nothing else of the sender's arrived.
    bool NothingAnswered(Session& from)
    {
        // With the dummy controller used by the callers, this request answers false, giving a
        // fixed expected answer.
        std::string marker = "<m><targetSpecifier>marker</targetSpecifier><result/></m>";
        EXPECT_EQ(Dispatch(Message(from, "pellum.IsAppInstalled", marker)).first, "0");
        // Takes any event: if the dropped request had produced an answer, an error or a broadcast
        // for the sender before the marker's answer, that event would come first and the check
        // fails.
        EventMap first = from.Take([](data::IKQMap*) { return true; });
        return first && Entry(first, "type") == "pellum.IsAppInstalled"
            && Entry(first, "data") == "<m><targetSpecifier>marker</targetSpecifier><result>false</result></m>";
    }
    static std::size_t Count(const std::string& path, const std::string& text)
    {
        std::string log = kqtest::ReadFileBytes(path);
        std::size_t count = 0;
        // The next search starts one past the last hit, so overlapping occurrences count too;
        // callers compare counts before and after a request so that lines left by earlier rows do
        // not satisfy the wait.
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    pid_t m_agent = -1;
    Ref<INCService> m_client;
    std::vector<std::unique_ptr<Session>> m_sessions;
    std::vector<pid_t> m_launched;
};

TEST_F(PellumTest, TheDummyAnswersEveryMessageType)
{
    // "none" in this variable means no library at all, so the dummy controller answers.
    m_agentEnvironment.push_back({ "OSTREL_PELLUM_CONTROLLER", "none" });
    Start();
    Session& a = Open("session-A", "app.alpha");
    Session& b = Open("session-B", "app.beta");
    // The dummy's answers: an empty target list, AppNotInstalled for any path, and false for the
    // yes-or-no types; the result element's content is replaced whatever the root is called and
    // whatever the result held before.
    EXPECT_EQ(AnswerData(a, "pellum.GetTargetSpecifiers", "<m><result></result></m>"), "<m><result></result></m>");
    EXPECT_EQ(AnswerData(a, "pellum.GetAppPath", "<m><targetSpecifier>org.example.Tool.desktop</targetSpecifier><result/></m>"),
        "error: <data><error>AppNotInstalled</error><fault><targetSpecifier>org.example.Tool.desktop</targetSpecifier></fault></data>");
    EXPECT_EQ(AnswerData(a, "pellum.IsAppRunning", "<m><targetSpecifier>x</targetSpecifier><result/></m>"),
        "<m><targetSpecifier>x</targetSpecifier><result>false</result></m>");
    EXPECT_EQ(AnswerData(a, "pellum.IsAppInstalled", "<q><targetSpecifier>x</targetSpecifier><result>old</result></q>"),
        "<q><targetSpecifier>x</targetSpecifier><result>false</result></q>");
    EXPECT_EQ(AnswerData(a, "pellum.LaunchApp",
                  "<m><targetSpecifier>x</targetSpecifier><focus>true</focus><cmdLine>a b</cmdLine><result/></m>"),
        "<m><targetSpecifier>x</targetSpecifier><focus>true</focus><cmdLine>a b</cmdLine><result>false</result></m>");
    // Every other entry of the message comes back unchanged.
    EventMap answer = Ask(a, "pellum.IsAppRunning", "<m><targetSpecifier>x</targetSpecifier><result/></m>");
    ASSERT_TRUE(answer);
    EXPECT_EQ(Entry(answer, "extensionid"), "ext.bridge-test");
    EXPECT_EQ(Entry(answer, "appid"), "app.alpha");
    EXPECT_EQ(Entry(answer, "sessionid"), "session-A");
    EXPECT_EQ(Entry(answer, "scope"), "0");
    // End points: every live queue with the application id it learnt, and the sender's own.
    EXPECT_EQ(Dispatch(Message(b, "demo.hello", "hi")).first, "0"); // B's queue learns app.beta.
    // The broadcast reaches A too, so both copies are taken before the next request.
    ASSERT_TRUE(a.TakeType("demo.hello"));
    ASSERT_TRUE(b.TakeType("demo.hello"));
    std::string endPoints = AnswerData(a, "pellum.GetEndPoints", "<m><result/></m>");
    std::string endPointA = "<endPoint><endPointId>session-A</endPointId><appId>app.alpha</appId></endPoint>";
    std::string endPointB = "<endPoint><endPointId>session-B</endPointId><appId>app.beta</appId></endPoint>";
    // The order of the end points is not fixed, so both orders are accepted; the source is always
    // the sender.
    EXPECT_TRUE(endPoints == "<m><result><endPoints>" + endPointA + endPointB + "</endPoints><source>" + endPointA + "</source></result></m>"
        || endPoints == "<m><result><endPoints>" + endPointB + endPointA + "</endPoints><source>" + endPointA + "</source></result></m>")
        << endPoints;
    // Suite messages: to chosen end points, with an error for those that cannot be reached.
    std::string targeted = "<m><destinations><endPoint><endPointId>session-B</endPointId></endPoint>"
                           "<endPoint><endPointId>nobody</endPointId></endPoint></destinations><body>hello &amp; bye</body></m>";
    // B must receive the data exactly as sent, escaped ampersand included, with A's sessionid,
    // while the unreachable destination only produces an error for A.
    EXPECT_EQ(Dispatch(Message(a, "pellum.SuiteMessage", targeted)).first, "0");
    EventMap received = b.TakeType("pellum.SuiteMessage");
    ASSERT_TRUE(received);
    EXPECT_EQ(Entry(received, "data"), targeted);
    EXPECT_EQ(Entry(received, "sessionid"), "session-A");
    EventMap error = a.TakeType("pellum.ErrorMessage");
    ASSERT_TRUE(error);
    EXPECT_EQ(Entry(error, "data"),
        "<data><error>DestinationUnreachable</error><fault><endPoint><endPointId>nobody</endPointId></endPoint></fault></data>");
    // A is not among the destinations, so it must not get a copy; 300 ms is only how long the
    // absence is waited for.
    EXPECT_FALSE(a.TakeType("pellum.SuiteMessage", std::chrono::milliseconds(300)));
    // An empty destination list reaches everybody, the sender included.
    std::string broadcast = "<m><destinations/><body>all</body></m>";
    EXPECT_EQ(Dispatch(Message(a, "pellum.SuiteMessage", broadcast)).first, "0");
    EXPECT_TRUE(a.TakeType("pellum.SuiteMessage"));
    EXPECT_TRUE(b.TakeType("pellum.SuiteMessage"));
    // These three lines are in the Pellum log; the two controller lines below are in the agent's
    // log.
    EXPECT_TRUE(PellumLogged("Sent broadcast Pellum event: "));
    EXPECT_TRUE(PellumLogged("Sent targeted Pellum event: "));
    EXPECT_TRUE(PellumLogged("Handling Pellum event: "));
    EXPECT_TRUE(AgentLogged("Failed to create IPellumController, falling back to the dummy IPellumController..."));
    EXPECT_TRUE(AgentLogged("No Pellum controller library configured"));
}

TEST_F(PellumTest, AMissingOrUnusableControllerLibraryFallsBackToTheDummy)
{
    // The configured library is not installed in this tree.
    Start();
    // The configured library is absent, so the agent falls back to the dummy, which answers false.
    Session& a = Open("s", "app");
    EXPECT_EQ(AnswerData(a, "pellum.IsAppInstalled", "<m><targetSpecifier>x</targetSpecifier><result/></m>"),
        "<m><targetSpecifier>x</targetSpecifier><result>false</result></m>");
    EXPECT_TRUE(AgentLogged("Unable to load Pellum controller library '" + m_home + "/lib/libostrel-pellum.so'"));
    EXPECT_TRUE(AgentLogged("Failed to create IPellulController."));
    EXPECT_TRUE(AgentLogged("Failed to create IPellumController, falling back to the dummy IPellumController..."));
    // A library without the factory.
    m_agentEnvironment.push_back({ "OSTREL_PELLUM_CONTROLLER", OSTREL_NO_FACTORY_LIBRARY });
    Restart();
    // Earlier session references are no longer valid after Restart, so a new session is opened.
    Session& again = Open("s2", "app");
    EXPECT_EQ(AnswerData(again, "pellum.GetTargetSpecifiers", "<m><result/></m>"), "<m><result></result></m>");
    EXPECT_TRUE(AgentLogged(std::string("No Pellum controller factory in '") + OSTREL_NO_FACTORY_LIBRARY + "'"));
}

TEST_F(PellumTest, OurControllerAnswersFromDesktopEntries)
{
    // The installed layout: the library below the install folder, named by the configuration.
    std::filesystem::create_directories(m_home + "/lib");
    std::filesystem::copy_file(OSTREL_PELLUM_LIBRARY, m_home + "/lib/libostrel-pellum.so");
    std::string bin = m_dir.File("bin");
    std::filesystem::create_directories(bin);
    // As the report lines below show, the fixture app writes its pid and then each of its file
    // arguments, one per line, to the report file named first on its command line.
    std::string app = bin + "/fixture-app";
    std::filesystem::copy_file(OSTREL_PELLUM_FIXTURE_APP, app);
    ::chmod(app.c_str(), 0755);
    std::string report = m_dir.File("report");
    std::string shared = m_dir.File("shared");
    auto write = [](const std::string& file, const std::string& body) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << "[Desktop Entry]\n" << body << "\n";
    };
    // Entries under m_data override same-named ones under XDG_DATA_DIRS: this Fixture entry wins
    // over the shared one that runs /bin/false, and the hidden gone entry hides the shared,
    // runnable one.
    write(m_data + "/applications/org.example.Fixture.desktop", "Type=Application\nExec=" + app + " " + report + " %U");
    write(shared + "/applications/org.example.Fixture.desktop", "Type=Application\nExec=/bin/false");
    // An entry in a subfolder gets an id with its folders joined by '-', and its bare program name
    // is found through PATH, where bin comes first.
    write(m_data + "/applications/org/example/ViaPath.desktop", "Type=Application\nExec=fixture-app");
    write(m_data + "/applications/gone.desktop", "Type=Application\nHidden=true");
    write(shared + "/applications/gone.desktop", "Type=Application\nExec=" + app);
    write(shared + "/applications/org.example.Missing.desktop", "Type=Application\nExec=/nonexistent/program");
    // A link entry is not an application: it is neither listed nor installed.
    write(shared + "/applications/site.desktop", "Type=Link\nURL=http://127.0.0.1/");
    m_agentEnvironment.push_back({ "XDG_DATA_DIRS", shared });
    m_agentEnvironment.push_back({ "PATH", bin + ":/usr/bin:/bin" });
    Start();
    Session& a = Open("session-A", "app.alpha");
    // Missing is listed because its entry exists, yet it is not installed, since its program does
    // not exist; gone and site are left out.
    EXPECT_EQ(AnswerData(a, "pellum.GetTargetSpecifiers", "<m><result/></m>"),
        "<m><result><targetSpecifier>org-example-ViaPath.desktop</targetSpecifier>"
        "<targetSpecifier>org.example.Fixture.desktop</targetSpecifier>"
        "<targetSpecifier>org.example.Missing.desktop</targetSpecifier></result></m>");
    EXPECT_EQ(AnswerData(a, "pellum.GetAppPath", "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><result/></m>"),
        "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><result>" + app + "</result></m>");
    EXPECT_EQ(AnswerData(a, "pellum.GetAppPath", "<m><targetSpecifier>org-example-ViaPath.desktop</targetSpecifier><result/></m>"),
        "<m><targetSpecifier>org-example-ViaPath.desktop</targetSpecifier><result>" + app + "</result></m>");
    EXPECT_EQ(AnswerData(a, "pellum.GetAppPath", "<m><targetSpecifier>org.example.Missing.desktop</targetSpecifier><result/></m>"),
        "error: <data><error>AppNotInstalled</error><fault><targetSpecifier>org.example.Missing.desktop</targetSpecifier></fault></data>");
    struct Row {
        const char* type;
        const char* specifier;
        const char* answer;
    } rows[] = {
        { "pellum.IsAppInstalled", "org.example.Fixture.desktop", "true" },
        { "pellum.IsAppInstalled", "org.example.Missing.desktop", "false" },
        { "pellum.IsAppInstalled", "gone.desktop", "false" },
        { "pellum.IsAppInstalled", "site.desktop", "false" },
        { "pellum.IsAppRunning", "org.example.Fixture.desktop", "false" },
        { "pellum.IsAppRunning", "org.example.Missing.desktop", "false" },
    };
    // Each row asks one yes-or-no question and expects only the result text replaced.
    for (const Row& row : rows) {
        std::string xml = std::string("<m><targetSpecifier>") + row.specifier + "</targetSpecifier><result/></m>";
        EXPECT_EQ(AnswerData(a, row.type, xml),
            std::string("<m><targetSpecifier>") + row.specifier + "</targetSpecifier><result>" + row.answer + "</result></m>")
            << row.type << " " << row.specifier;
    }
    // Launch: the command line's files take the place of %U; a relative
    // path is refused (its folder is the caller's, unknown to the agent).
    EXPECT_EQ(AnswerData(a, "pellum.LaunchApp",
                  "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><focus>false</focus>"
                  "<cmdLine>relative</cmdLine><result/></m>"),
        "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><focus>false</focus>"
        "<cmdLine>relative</cmdLine><result>false</result></m>");
    // Double quotes keep "/two words" as one argument; each file then becomes a separate argument
    // in place of %U, as the report's three lines show: the pid, /one and /two words.
    std::string launch = "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><focus>false</focus>"
                         "<cmdLine>/one \"/two words\"</cmdLine><result/></m>";
    EXPECT_EQ(AnswerData(a, "pellum.LaunchApp", launch),
        "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><focus>false</focus>"
        "<cmdLine>/one \"/two words\"</cmdLine><result>true</result></m>");
    // The app runs apart from the answer, so its report is waited for.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return std::filesystem::exists(report); }));
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    pid_t launched = static_cast<pid_t>(std::stol(lines[0]));
    // Recorded before any later check can fail, so TearDown kills the app even if the test stops
    // early.
    m_launched.push_back(launched);
    EXPECT_EQ(lines[1], "/one");
    EXPECT_EQ(lines[2], "/two words");
    std::string running = "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><result/></m>";
    EXPECT_EQ(AnswerData(a, "pellum.IsAppRunning", running),
        "<m><targetSpecifier>org.example.Fixture.desktop</targetSpecifier><result>true</result></m>");
    // Ended: no longer running.
    kill(launched, SIGKILL);
    // The end of the process may not be seen at once, so the question is repeated until it answers
    // false.
    EXPECT_TRUE(kqtest::WaitUntil([&] {
        return AnswerData(a, "pellum.IsAppRunning", running).find("<result>false</result>") != std::string::npos;
    }));
    // Launching an entry whose program does not exist answers false.
    EXPECT_EQ(AnswerData(a, "pellum.LaunchApp",
                  "<m><targetSpecifier>org.example.Missing.desktop</targetSpecifier><focus>true</focus><cmdLine/><result/></m>"),
        "<m><targetSpecifier>org.example.Missing.desktop</targetSpecifier><focus>true</focus><cmdLine/><result>false</result></m>");
    // The real library was loaded: no fallback line in the agent's log.
    EXPECT_FALSE(kqtest::ReadFileBytes(LogPath()).find("falling back") != std::string::npos);
}

TEST_F(PellumTest, MalformedRequestsAreLoggedAndDropped)
{
    m_agentEnvironment.push_back({ "OSTREL_PELLUM_CONTROLLER", "none" });
    Start();
    Session& a = Open("session-A", "app.alpha");
    Session& b = Open("session-B", "app.beta");
    // Each row must be refused: no result element or one only inside a comment, a missing or empty
    // targetSpecifier, unclosed XML, incomplete LaunchApp data, broken destinations, types the
    // bridge does not handle, and an event with no data, the only row logged by the agent rather
    // than the bridge.
    struct Row {
        const char* type;
        const char* xml; // null: no "data" at all
        const char* logged;
        bool inAgentLog;
    } rows[] = {
        { "pellum.IsAppRunning", "<m><targetSpecifier>x</targetSpecifier></m>", "Unable to find result element in event: ", false },
        { "pellum.IsAppRunning", "<m><targetSpecifier>x</targetSpecifier><!--</result>--></m>", "Unable to find result element in event: ", false },
        { "pellum.GetAppPath", "<m><result/></m>", "Invalid XML in GetAppPath message data: <m><result/></m>", false },
        { "pellum.IsAppRunning", "<m><targetSpecifier></targetSpecifier><result/></m>", "Invalid XML in IsAppRunning message data: ", false },
        { "pellum.IsAppInstalled", "<m><result/>", "Invalid XML in IsAppInstalled message data: <m><result/>", false },
        { "pellum.LaunchApp", "<m><focus>true</m>", "Invalid XML in LaunchApp message data: ", false },
        { "pellum.LaunchApp", "<m><focus>true</focus><result/></m>", "Invalid XML in LaunchApp message data: ", false },
        { "pellum.SuiteMessage", "<m><destinations>", "Invalid XML in destinations data: ", false },
        { "pellum.Whatever", "<m><result/></m>", "Unable to handle Pellum event with type: pellum.Whatever", false },
        { "pellum.ErrorMessage", "<m><result/></m>", "Unable to handle Pellum event with type: pellum.ErrorMessage", false },
        { "pellum.IsAppRunning", nullptr, "Invalid data in event: ", true },
        { "pellum.GetEndPoints", "<m/>", "Unable to find result element in event: ", false },
    };
    for (const Row& row : rows) {
        std::string path = row.inAgentLog ? LogPath() : PellumLogPath();
        // Counting before the request keeps lines from earlier rows with the same text from
        // satisfying the wait.
        std::size_t before = Count(path, row.logged);
        data::IKQMutableMap* event = Message(a, row.type, row.xml ? row.xml : "");
        // Built with empty data first and the entry then removed, so the event has no data at all.
        if (!row.xml)
            event->Remove(KQSTR("data"));
        // The dispatch itself is accepted; the refusal shows only in the log.
        EXPECT_EQ(Dispatch(event).first, "0") << row.type;
        EXPECT_TRUE(kqtest::WaitUntil([&] { return Count(path, row.logged) > before; })) << row.logged;
        EXPECT_TRUE(NothingAnswered(a)) << row.type << " " << (row.xml ? row.xml : "");
    }
    // Nothing of it was broadcast either.
    EXPECT_FALSE(b.Take([](data::IKQMap*) { return true; }, std::chrono::milliseconds(300)));
    // The result element ends at the first close tag after its open tag.
    EXPECT_EQ(AnswerData(a, "pellum.IsAppRunning", "<m><!--</result>--><targetSpecifier>x</targetSpecifier><result>1</result></m>"),
        "<m><!--</result>--><targetSpecifier>x</targetSpecifier><result>false</result></m>");
    // A type that merely begins with a handled name is handled as that name.
    EXPECT_EQ(AnswerData(a, "pellum.IsAppRunningSoon", "<m><targetSpecifier>x</targetSpecifier><result/></m>"),
        "<m><targetSpecifier>x</targetSpecifier><result>false</result></m>");
    // Text placed in an answer is escaped: the answer stays well-formed.
    EXPECT_EQ(AnswerData(a, "pellum.GetAppPath", "<m><targetSpecifier>a&amp;b&lt;c&gt;&#13;</targetSpecifier><result/></m>"),
        "error: <data><error>AppNotInstalled</error><fault><targetSpecifier>a&amp;b&lt;c&gt;&#13;</targetSpecifier></fault></data>");
    // A type that is not a string fails the dispatch call.
    data::IKQMutableMap* wrongType = Message(a, "x", "<m/>");
    // A numeric type makes the dispatch call fail with -1 and a cast error, unlike the logged
    // refusals above.
    wrongType->Set(KQSTR("type"), data::IKQNumber::Int(7));
    std::pair<std::string, std::string> failed = Dispatch(wrongType);
    EXPECT_EQ(failed.first, "-1");
    EXPECT_NE(failed.second.find("Cannot cast"), std::string::npos) << failed.second;
}

TEST_F(PellumTest, HostilePayloadsAreOnlyLoggedAndTheAgentKeepsServing)
{
    m_agentEnvironment.push_back({ "OSTREL_PELLUM_CONTROLLER", "none" });
    Start();
    Session& a = Open("session-A", "app.alpha");
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"EXPANDED-EXPANDED\">";
    // Each entity from b to j stands for ten references to the one before, so &j; would expand to
    // 10^9 copies of a's text; the agent must refuse the entity declarations instead.
    for (char name = 'b'; name <= 'j'; ++name) {
        bomb += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += std::string("&") + static_cast<char>(name - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><m><targetSpecifier>&j;</targetSpecifier><result/></m>";
    // An external entity naming a local file; a check below makes sure none of that file's content
    // reaches the agent's log.
    std::string external = "<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><m><targetSpecifier>&x;</targetSpecifier><result/></m>";
    std::string deep;
    // 5000 nested open tags that are never closed.
    for (int i = 0; i < 5000; ++i)
        deep += "<d>";
    // 2 << 20 is 2,097,152 bytes of specifier text, in a document whose root is never closed.
    std::string huge = "<m><targetSpecifier>" + std::string(2 << 20, 'x') + "</targetSpecifier><result/>";
    // Control bytes inside the element.
    std::string binary = "<m>\x01\x02<result/>";
    // The last two are not one well-formed document either: text before the root, and two root
    // elements.
    std::string payloads[] = { bomb, external, deep + "<result/>", huge, binary, "not xml <result/>", "<result/><result/>" };
    for (const std::string& payload : payloads) {
        // Each payload goes to four handlers that read their data differently; none of them may
        // answer, and the marker check runs once per payload after all four.
        for (const char* type : { "pellum.IsAppRunning", "pellum.LaunchApp", "pellum.SuiteMessage", "pellum.GetAppPath" }) {
            EXPECT_EQ(Dispatch(Message(a, type, payload)).first, "0") << type;
        }
        EXPECT_TRUE(NothingAnswered(a)) << payload.substr(0, 60);
    }
    EXPECT_TRUE(AgentLogged("XPATH Entity declaration refused"));
    EXPECT_TRUE(AgentLogged("Invalid XML in data: "));
    EXPECT_TRUE(PellumLogged("Invalid XML in destinations data: "));
    // Neither expanded entity text nor the external file's content may appear in a log.
    EXPECT_EQ(kqtest::ReadFileBytes(PellumLogPath()).find("EXPANDED-EXPANDED-EXPANDED"), std::string::npos);
    EXPECT_EQ(kqtest::ReadFileBytes(LogPath()).find("root:"), std::string::npos);
    // The agent is still up and answers a normal request as before.
    EXPECT_TRUE(IsRunning(m_agent));
    EXPECT_EQ(AnswerData(a, "pellum.IsAppRunning", "<m><targetSpecifier>x</targetSpecifier><result/></m>"),
        "<m><targetSpecifier>x</targetSpecifier><result>false</result></m>");
}

#ifdef OSTRELCTL_PATH

// ostrelctl apps, as scripts use it: through the client library and the bridge.
TEST_F(PellumTest, OstrelctlAppsAsksThroughTheBridge)
{
    // Same installed layout as the desktop-entry test, with the real controller library.
    std::filesystem::create_directories(m_home + "/lib");
    std::filesystem::copy_file(OSTREL_PELLUM_LIBRARY, m_home + "/lib/libostrel-pellum.so");
    std::string app = m_dir.File("fixture-app");
    std::filesystem::copy_file(OSTREL_PELLUM_FIXTURE_APP, app);
    ::chmod(app.c_str(), 0755);
    std::string report = m_dir.File("report");
    std::filesystem::create_directories(m_data + "/applications");
    // %F takes the file arguments; the fixture app reports its pid and then each argument.
    std::ofstream(m_data + "/applications/org.example.Editor.desktop")
        << "[Desktop Entry]\nType=Application\nExec=" << app << " " << report << " %F\n";
    std::ofstream(m_data + "/applications/org.example.Gone.desktop")
        << "[Desktop Entry]\nType=Application\nExec=/nonexistent/editor\n";
    // Ids and paths with XML's own characters come back as they are.
    std::string odd = m_dir.File("a&b<c>");
    std::filesystem::create_directories(odd);
    std::filesystem::copy_file(OSTREL_PELLUM_FIXTURE_APP, odd + "/tool");
    ::chmod((odd + "/tool").c_str(), 0755);
    // Both the entry id and the program's folder contain XML's special characters; the quoted Exec
    // keeps the path whole.
    std::ofstream(m_data + "/applications/R&D<1>.desktop") << "[Desktop Entry]\nType=Application\nExec=\"" << odd << "/tool\"\n";
    std::string shared = m_dir.File("shared");
    m_agentEnvironment.push_back({ "XDG_DATA_DIRS", shared });
    Start();
    // Runs ostrelctl from m_dir with the agent's home, runtime and data folders in its
    // environment, output and errors in one file; the result pairs the exit status, or -1 if it
    // did not exit normally, with that output.
    auto run = [&](const std::string& arguments) {
        std::string out = m_dir.File("ctl.out");
        // From a folder of its own: relative file arguments are made absolute against it.
        std::string command = "cd '" + m_dir.Path() + "' && env OSTREL_HOME='" + m_home + "' OSTREL_RUNTIME_DIR='" + m_runtime + "' XDG_DATA_HOME='"
            + m_data + "' XDG_DATA_DIRS='" + shared + "' '" + OSTRELCTL_PATH + "' apps --timeout 20 " + arguments + " >'"
            + out + "' 2>&1";
        int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, kqtest::ReadFileBytes(out));
    };
    using Outcome = std::pair<int, std::string>;
    // Gone is listed because its entry exists, though its program does not.
    EXPECT_EQ(run("list"), (Outcome { 0, "R&D<1>.desktop\norg.example.Editor.desktop\norg.example.Gone.desktop\n" }));
    EXPECT_EQ(run("list --json"),
        (Outcome { 0, "{\"applications\":[\"R&D<1>.desktop\",\"org.example.Editor.desktop\",\"org.example.Gone.desktop\"]}\n" }));
    // The special characters come back as they were, neither escaped nor cut.
    EXPECT_EQ(run("path 'R&D<1>.desktop'"), (Outcome { 0, odd + "/tool\n" }));
    // Text the agent would decode into something else is refused here.
    auto firstLine = [](const Outcome& outcome) { return outcome.second.substr(0, outcome.second.find('\n')); };
    // A byte that is not valid UTF-8 is refused by ostrelctl itself with exit status 2, in a spec
    // as well as in launch arguments.
    Outcome refused = run("path 'caf\xe9.desktop'");
    EXPECT_EQ(refused.first, 2);
    EXPECT_EQ(firstLine(refused), "ostrelctl: SPEC is not valid UTF-8 text");
    refused = run("launch org.example.Editor.desktop -- /tmp/fine 'caf\xe9.txt'");
    EXPECT_EQ(refused.first, 2);
    EXPECT_EQ(firstLine(refused), "ostrelctl: ARGS... is not valid UTF-8 text");
    EXPECT_EQ(run("path org.example.Editor.desktop"), (Outcome { 0, app + "\n" }));
    // Exit status 1 means a negative answer, as not installed here, not running or not launched
    // below, with plain or --json output.
    EXPECT_EQ(run("path org.example.Gone.desktop --json"),
        (Outcome { 1, "{\"specifier\":\"org.example.Gone.desktop\",\"error\":\"AppNotInstalled\"}\n" }));
    EXPECT_EQ(run("path org.example.Gone.desktop"), (Outcome { 1, "ostrelctl: org.example.Gone.desktop: not installed\n" }));
    EXPECT_EQ(run("installed org.example.Editor.desktop"), (Outcome { 0, "true\n" }));
    EXPECT_EQ(run("installed org.example.Gone.desktop --json"),
        (Outcome { 1, "{\"specifier\":\"org.example.Gone.desktop\",\"installed\":false}\n" }));
    // Not launched yet, so running answers false with status 1.
    EXPECT_EQ(run("running org.example.Editor.desktop"), (Outcome { 1, "false\n" }));
    // The arguments hold spaces, a quote, $HOME and XML characters; the report must show each of
    // them unchanged apart from the folder put before it.
    EXPECT_EQ(run("launch org.example.Editor.desktop --json -- 'a b' 'q\"uote' '$HOME' '<&>'"),
        (Outcome { 0, "{\"specifier\":\"org.example.Editor.desktop\",\"launched\":true}\n" }));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return std::filesystem::exists(report); }));
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Five lines: the pid and the four arguments.
    ASSERT_EQ(lines.size(), 5u);
    // Recorded so TearDown kills the editor.
    m_launched.push_back(static_cast<pid_t>(std::stol(lines[0])));
    // Relative paths were made absolute against ostrelctl's folder.
    std::string here = m_dir.Path();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
        (std::vector<std::string> { here + "/a b", here + "/q\"uote", here + "/$HOME", here + "/<&>" }));
    EXPECT_EQ(run("running org.example.Editor.desktop --json"),
        (Outcome { 0, "{\"specifier\":\"org.example.Editor.desktop\",\"running\":true}\n" }));
    EXPECT_EQ(run("launch org.example.Gone.desktop"), (Outcome { 1, "false\n" }));
    // An unknown command and a missing spec are usage errors, exit status 2.
    EXPECT_EQ(run("frobnicate").first, 2);
    EXPECT_EQ(run("path").first, 2);
}

#endif

}
