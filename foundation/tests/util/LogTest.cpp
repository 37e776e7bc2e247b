/*
 * Tests file logs and the KQLog default: line format, level filtering, plain strings and
 * exceptions, the three-byte kBom prefix, defaults and long lines. Before each test the fixture
 * points the default at a fresh file log in a temporary directory. It restores the previous
 * default afterwards, so KQLog calls land in m_path. Lines() drops the kBom prefix so checks see
 * only log lines.
 */
#include "TestSupport.h"

#include <regex>

using namespace kqfoundation;
using namespace kqfoundation::util;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

// Points the default log at a file for the test and restores the previous one.
class LogTest : public kqtest::PoolTest {
protected:
    void SetUp() override
    {
        m_previous = KQLog::Default();
        // False truncates the file and starts it with kBom. LevelsFilter shows this happens at
        // creation: Lines() works there before any line is written.
        m_log = IKQLog::FileLog(data::IKQString::UTF8String(m_path.c_str()), false);
        KQLog::SetDefault(m_log);
    }
    void TearDown() override { KQLog::SetDefault(m_previous); }

    std::string Written() { return kqtest::ReadFileBytes(m_path); }
    std::string Lines() { return Written().substr(kBom.size()); }

    kqtest::TempDir m_dir;
    // m_dir is declared first, so it is built before File is called on it.
    std::string m_path = m_dir.File("test.log");
    Ref<IKQLog> m_log;
    Ref<IKQLog> m_previous;
};

TEST_F(LogTest, LineFormatAndLevelNames)
{
    KQLog::Error("disk %s is %d%% full", "sda", 93);
    KQLog::Info("started %@", data::IKQNumber::Int(1));
    // Each line is date, time, " : ", the level name padded to five characters ("INFO "), then the
    // message. %% gives a literal percent and %@ formats an object.
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} : ERROR disk sda is 93% full
\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} : INFO  started 1
)");
    EXPECT_TRUE(std::regex_match(Lines(), line)) << Lines();
    EXPECT_EQ(Written().substr(0, 3), kBom);
}

TEST_F(LogTest, LevelsFilter)
{
    // A new file log filters at INFO, so Debug writes nothing.
    KQLog::Debug("hidden at INFO");
    EXPECT_EQ(Lines(), "");
    // OFF hides even Fatal; ALL lets TRACE through.
    m_log->SetLogLevel(IKQLog::OFF);
    KQLog::Fatal("not even fatal");
    EXPECT_EQ(Lines(), "");
    m_log->SetLogLevel(IKQLog::ALL);
    KQLog::Log(IKQLog::TRACE, "trace %d", 1);
    KQLog::Log(IKQLog::WARN, "warn");
    std::string lines = Lines();
    EXPECT_NE(lines.find(" : TRACE trace 1\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" : WARN  warn\n"), std::string::npos) << lines;
}

TEST_F(LogTest, MessagesAndExceptionsLogThroughTheDefault)
{
    // A message object is written as it stands; its % is not read as a format.
    KQLog::Log(IKQLog::ERROR, data::IKQString::UTF8String("100% literal"));
    try {
        base::KQIllegalState::Throw("state %d", 3);
    } catch (const base::IKQException& error) {
        // An exception logs its class and message, then "Trace: " on the next line.
        error.Log(IKQLog::ERROR);
    }
    std::string lines = Lines();
    EXPECT_NE(lines.find(" : ERROR 100% literal\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" : ERROR kqfoundation::base::KQIllegalState: state 3\nTrace: "), std::string::npos) << lines;
}

TEST_F(LogTest, ByteOrderMarkOnlyOnEmptyFiles)
{
    std::string path = m_dir.File("other.log");
    kqtest::WriteFileBytes(path, "old content\n");
    auto* name = data::IKQString::UTF8String(path.c_str());
    {
        // Appending (true) keeps the old content and adds no kBom. The block ends before the file
        // is read, so this log is gone by then.
        Ref<IKQLog> appending(IKQLog::FileLog(name, true));
        appending->Log(IKQLog::ERROR, "appended");
    }
    std::string appended = kqtest::ReadFileBytes(path);
    EXPECT_EQ(appended.rfind("old content\n", 0), 0u);
    EXPECT_EQ(appended.find(kBom), std::string::npos);
    {
        // Truncating (false) discards the old content and starts the file with kBom.
        Ref<IKQLog> truncating(IKQLog::FileLog(name, false));
        truncating->Log(IKQLog::ERROR, "fresh");
    }
    std::string fresh = kqtest::ReadFileBytes(path);
    EXPECT_EQ(fresh.substr(0, 3), kBom);
    EXPECT_EQ(fresh.find("old content"), std::string::npos);
    EXPECT_NE(fresh.find(" : ERROR fresh\n"), std::string::npos);
}

TEST_F(LogTest, DefaultsAndDescriptions)
{
    EXPECT_THROW(KQLog::SetDefault(nullptr), base::KQNullPtr);
    EXPECT_EQ(IKQLog::StdErrLog()->LogLevel(), IKQLog::INFO);
    std::string description = kqtest::Describe(m_log);
    // The text after the first '>' shows the level.
    EXPECT_EQ(description.substr(description.find('>') + 1), " { level = INFO }");
    EXPECT_STREQ(IKQLog::LevelName(IKQLog::OFF), "OFF");
    EXPECT_STREQ(IKQLog::LevelName(IKQLog::ALL), "ALL");
    // An unknown level number has an empty name.
    EXPECT_STREQ(IKQLog::LevelName(42), "");
    // A log in a missing directory fails with KQFileNotFound.
    EXPECT_THROW(IKQLog::FileLog(data::IKQString::UTF8String("/nonexistent-dir/x.log"), false), io::KQFileNotFound);
}

TEST_F(LogTest, LongLinesAreWrittenWhole)
{
    // A 5000-character message must appear whole on one line.
    std::string longText(5000, 'z');
    KQLog::Error("%s", longText.c_str());
    std::string lines = Lines();
    EXPECT_NE(lines.find(" : ERROR " + longText + "\n"), std::string::npos);
}

}
