// The bridge's manager and XML helpers in this process (no agent): the
// manager's clock is driven by hand, so that queues turn stale at once.

#include "AgentFixture.h"

#include <filesystem>

#include <kqfoundation/system/IKQEnvironment.h>
#include <kqfoundation/util/KQLog.h>
#include <talvo_kta/PellumEventQueueManager.h>
#include <talvo_kta/XmlUtils.h>

using namespace kqfoundation;
using namespace talvo_kta;

namespace {

// Each test gets a temporary working directory, a file log at INFO level installed as the process
// default, and a fresh manager; TearDown releases the manager before putting the previous default
// log back, so anything logged while it is released still goes to this test's file.
class PellumBridgeTest : public kqtest::PoolTest {
protected:
    void SetUp() override
    {
        // PellumLog reads logs/Pellum.log below this directory, which becomes the working
        // directory on the next line, so the folder has to exist before the manager first writes
        // there.
        std::filesystem::create_directories(m_dir.File("logs"));
        system::IKQEnvironment::Instance()->SetWorkingDirectory(data::IKQString::UTF8String(m_dir.Path().c_str()));
        m_previousLog = util::KQLog::Default();
        // DefaultLog reads this file; the checks for stale-queue removal and invalid XML look for
        // their lines here, not in the Pellum log.
        util::IKQLog* log = util::IKQLog::FileLog(data::IKQString::UTF8String(m_dir.File("default.log").c_str()), false);
        log->SetLogLevel(util::IKQLog::INFO);
        util::KQLog::SetDefault(log);
        m_manager = AdoptRef(new PellumEventQueueManager());
    }
    void TearDown() override
    {
        m_manager.Reset();
        util::KQLog::SetDefault(m_previousLog);
    }

    // Builds a global event as a session would send it: type picks the handler, sessionid names
    // the sender's queue, appid is derived from the session ("live" gives "app.live", the appId
    // expected in the end-point XML), and data carries the XML body.
    IEvent* Request(const char* session, const char* type, const char* xml)
    {
        IKQMutableMap* data = IKQMutableMap::Map();
        data->Set(KQSTR("type"), IKQString::UTF8String(type));
        data->Set(KQSTR("sessionid"), IKQString::UTF8String(session));
        data->Set(KQSTR("appid"), IKQString::UTF8String((std::string("app.") + session).c_str()));
        data->Set(KQSTR("data"), IKQString::UTF8String(xml));
        return IEvent::Event(KQSTR("merx.handle_global_event"), data);
    }
    // The data texts waiting in a session's queue.
    std::vector<std::string> Pending(const char* session)
    {
        std::vector<std::string> texts;
        // A zero wait returns at once and creates the queue if it is missing; polling also drains
        // the queue, so a second call only sees events queued since the first, which is why the
        // broadcast test can end with an empty queue.
        IKQList* events = m_manager->PollEvents(IKQString::UTF8String(session), 0);
        for (int32_t i = 0; i < events->Count(); ++i)
            texts.push_back(kqtest::Describe(static_cast<IEvent*>(events->Get(i))->GetData()->Get(KQSTR("data"))));
        return texts;
    }
    std::string PellumLog() { return kqtest::ReadFileBytes(m_dir.File("logs/Pellum.log")); }
    std::string DefaultLog() { return kqtest::ReadFileBytes(m_dir.File("default.log")); }

    kqtest::TempDir m_dir;
    Ref<util::IKQLog> m_previousLog;
    Ref<PellumEventQueueManager> m_manager;
};

TEST_F(PellumBridgeTest, StaleQueuesAreDroppedWhileEndPointsAreListed)
{
    // "quiet" is made by an instant poll: stale once the clock moves.
    m_manager->PollEvents(KQSTR("quiet"), 0);
    // Moves the manager's clock on by hand: quiet, last used before this, is stale from here on,
    // while live is renewed by the one-second poll that follows.
    m_manager->TimerFunction(nullptr);
    m_manager->PollEvents(KQSTR("live"), 1); // Waits a second, then counts as used now.
    // Listing end points drops stale queues first, so only live is listed, it is also the source,
    // and the answer is queued back to live as the sender.
    m_manager->HandleEvent(Request("live", "pellum.GetEndPoints", "<m><result/></m>"));
    std::string endPoint = "<endPoint><endPointId>live</endPointId><appId>app.live</appId></endPoint>";
    EXPECT_EQ(Pending("live"),
        (std::vector<std::string> { "<m><result><endPoints>" + endPoint + "</endPoints><source>" + endPoint + "</source></result></m>" }));
    EXPECT_NE(DefaultLog().find("Removing stale queue: quiet"), std::string::npos) << DefaultLog();
    // The sender's own queue stale: the list has no source and the answer finds nobody.
    m_manager->PollEvents(KQSTR("gone"), 0);
    // The timer run makes gone stale before its own request arrives, so the two Pellum log lines
    // below are the only trace of that answer.
    m_manager->TimerFunction(nullptr);
    m_manager->HandleEvent(Request("gone", "pellum.GetEndPoints", "<m><result/></m>"));
    EXPECT_NE(DefaultLog().find("Removing stale queue: gone"), std::string::npos);
    EXPECT_NE(PellumLog().find("Unable to route Pellum event to sender: "), std::string::npos) << PellumLog();
    EXPECT_NE(PellumLog().find("<source></source>"), std::string::npos) << PellumLog();
}

// Events whose type is not a Pellum request are broadcast to every queue, the sender's included;
// an event with another name is ignored, and a global event with no type is only logged as an
// error.
TEST_F(PellumBridgeTest, OtherEventsTakeTheBroadcastPathAndNonPellumTypesAreIgnored)
{
    m_manager->PollEvents(KQSTR("one"), 0);
    m_manager->PollEvents(KQSTR("two"), 0);
    m_manager->HandleEvent(Request("one", "demo.greeting", "hello"));
    EXPECT_EQ(Pending("two"), (std::vector<std::string> { "hello" }));
    EXPECT_EQ(Pending("one"), (std::vector<std::string> { "hello" }));
    // Not named merx.handle_global_event, so nothing is queued anywhere.
    m_manager->HandleEvent(IEvent::Event(KQSTR("other.type"), IKQMutableMap::Map()));
    IKQMutableMap* untyped = IKQMutableMap::Map();
    untyped->Set(KQSTR("sessionid"), KQSTR("one"));
    m_manager->HandleEvent(IEvent::Event(KQSTR("merx.handle_global_event"), untyped));
    EXPECT_TRUE(Pending("one").empty());
    EXPECT_NE(PellumLog().find(" : ERROR Message has no type."), std::string::npos) << PellumLog();
}

TEST_F(PellumBridgeTest, XmlHelpers)
{
    EXPECT_EQ(kqtest::Text(AdoptRef(XmlUtils::CreateXmlOpenTag(KQSTR("a")))), "<a>");
    EXPECT_EQ(kqtest::Text(AdoptRef(XmlUtils::CreateXmlCloseTag(KQSTR("a")))), "</a>");
    EXPECT_EQ(kqtest::Text(AdoptRef(XmlUtils::CreateXmlShorthandEmptyTag(KQSTR("a")))), "<a/>");
    // CreateXml wraps the text as given, without escaping, unlike CreateEndPointXml below, which
    // escapes both fields and writes an empty appId for a null one.
    EXPECT_EQ(kqtest::Text(AdoptRef(XmlUtils::CreateXml(KQSTR("x < & y"), KQSTR("a")))), "<a>x < & y</a>");
    EXPECT_EQ(kqtest::Text(AdoptRef(m_manager->CreateEndPointXml(KQSTR("s"), nullptr))),
        "<endPoint><endPointId>s</endPointId><appId></appId></endPoint>");
    EXPECT_EQ(kqtest::Text(AdoptRef(m_manager->CreateEndPointXml(KQSTR("s<1>"), KQSTR("a&b")))),
        "<endPoint><endPointId>s&lt;1&gt;</endPointId><appId>a&amp;b</appId></endPoint>");
    // Escaped text, and what a host parsing the answer reads back.
    struct Escape {
        const char* text;
        const char* escaped;
        const char* parsed;
    } escapes[] = {
        { "plain /path", "plain /path", "plain /path" },
        { "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d\"e'f", "a&b<c>d\"e'f" },
        { "tab\tline\ncr\r", "tab\tline\ncr&#13;", "tab\tline\ncr\r" },
        { "bell\x07x\x1f", "bell\xEF\xBF\xBDx\xEF\xBF\xBD", "bell\xEF\xBF\xBDx\xEF\xBF\xBD" },
        { "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80" },
        { "lone \xED\xA0\x80 surrogate", "lone \xEF\xBF\xBD surrogate", "lone \xEF\xBF\xBD surrogate" },
        { "\xEF\xBF\xBE\xEF\xBF\xBF<", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;", "\xEF\xBF\xBD\xEF\xBF\xBD<" },
        { "", "", "" },
    };
    // Each row is escaped, then wrapped in a document and read back with GetXmlValue, so escaping
    // and parsing are checked as a pair; the carriage return is written as a character reference,
    // and parsing gives it back unchanged.
    for (const Escape& row : escapes) {
        IKQString* escaped = XmlUtils::EscapeText(IKQString::UTF8String(row.text));
        EXPECT_EQ(kqtest::Text(escaped), row.escaped) << row.text;
        std::string wrapped = "<r><a>" + kqtest::Text(escaped) + "</a></r>";
        IKQString* parsed = XmlUtils::GetXmlValue(IKQString::UTF8String(wrapped.c_str()), KQSTR("a"));
        // Stops the test at the first escaped row that does not parse, since the value check after
        // it could not pass.
        ASSERT_NE(parsed, nullptr) << wrapped;
        EXPECT_EQ(kqtest::Text(parsed), row.parsed) << row.text;
    }
    EXPECT_EQ(XmlUtils::EscapeText(nullptr), nullptr);
    struct Row {
        const char* xml;
        const char* name;
        const char* value; // null: none
    } rows[] = {
        { "<r><a>1</a><a>2</a></r>", "a", "1" },
        { "<r><a>x<b>y</b></a></r>", "a", "xy" },
        { "<r><b>1</b></r>", "a", "" },
        { "<r><a/></r>", "a", "" },
        { "<r><inner><a>deep</a></inner></r>", "a", "" },
        { "<a>root</a>", "a", "" },
        { "<r><a>1</a>", "a", nullptr },
        { "", "a", nullptr },
        { "<r><a>1</a></r>", "a[", "" }, // A failing expression selects nothing.
    };
    // From these rows: the first matching element wins, its value is the text of all its
    // descendants joined, only direct children of the root element match, a missing or empty
    // element gives empty text, unparsable XML gives null, and a name that is not a valid
    // expression gives empty text.
    for (const Row& row : rows) {
        IKQString* value = XmlUtils::GetXmlValue(IKQString::UTF8String(row.xml), IKQString::UTF8String(row.name));
        if (row.value)
            EXPECT_EQ(kqtest::Text(value), row.value) << row.xml;
        else
            EXPECT_EQ(value, nullptr) << row.xml;
    }
    // The unparsable row is logged with its data in the default log, not the Pellum log.
    EXPECT_NE(DefaultLog().find("Invalid XML in data: <r><a>1</a>"), std::string::npos) << DefaultLog();
}

}
