/*
 * Checks detaching a program: Detach starts it and returns without waiting, so each test has
 * /bin/sh run a script that writes a report into the fixture's temp directory, then polls for that
 * report. DetachScript builds the sh -c arguments and appends the redirect and rename, and
 * AwaitReport waits for the final name and reads it. The failing cases check the exception type
 * and message Detach raises for a bad executable or a non-string argument.
 */
#include "TestSupport.h"
#include "thread/ThreadTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/system/IKQProcess.h>

using namespace kqfoundation;
using namespace kqfoundation::system;

namespace {

class ProcessTest : public kqtest::PoolTest {
protected:
    data::IKQString* P(const std::string& name) { return data::IKQString::UTF8String(m_dir.File(name).c_str()); }

    // Runs a shell script detached; it writes its report to `report` (via a
    // temporary name, so the report appears whole) and ends by itself.
    int DetachScript(const std::string& script)
    {
        data::IKQMutableList* arguments = data::IKQMutableList::List();
        arguments->Add(KQSTR("-c"));
        arguments->Add(data::IKQString::UTF8String((script + " > '" + m_dir.File("report.tmp") + "'; mv '"
            + m_dir.File("report.tmp") + "' '" + m_dir.File("report") + "'").c_str()));
        // Returns Detach's result, which the tests expect to be 0 on success.
        return IKQProcess::Detach(KQSTR("/bin/sh"), arguments);
    }
    std::string AwaitReport()
    {
        std::string path = m_dir.File("report");
        // The report is renamed into place only after the script has finished writing, so once it
        // exists it is complete.
        EXPECT_TRUE(kqtest::WaitUntil([&] { return access(path.c_str(), F_OK) == 0; }));
        return kqtest::ReadFileBytes(path);
    }

    kqtest::TempDir m_dir;
};

TEST_F(ProcessTest, TheDetachedProcessIsNoChildOfOursAndLeadsItsOwnSession)
{
    // Fields 4 and 6 of /proc/<pid>/stat are the parent pid and the session id, so the report
    // reads "pid parent session".
    EXPECT_EQ(DetachScript("echo $$ $(cut -d' ' -f4,6 /proc/$$/stat)"), 0);
    std::istringstream report(AwaitReport());
    long pid = 0, parent = 0, session = 0;
    report >> pid >> parent >> session;
    ASSERT_GT(pid, 0);
    EXPECT_NE(parent, static_cast<long>(getpid()));
    // A session id equal to the pid means the process leads its own session.
    EXPECT_EQ(session, pid);
    errno = 0;
    // waitpid on a process that is not a child of this one fails with ECHILD.
    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, OnlyTheStandardDescriptorsAreInherited)
{
    // A descriptor the shell itself will not use, without close-on-exec.
    int marker = open("/dev/null", O_RDONLY);
    ASSERT_GE(marker, 0);
    ASSERT_EQ(dup2(marker, 57), 57);
    close(marker);
    // The parent's copy of 57 is closed only after Detach returns, so it is open while the child
    // is created.
    EXPECT_EQ(DetachScript("ls /proc/$$/fd"), 0);
    close(57);
    std::istringstream report(AwaitReport());
    std::vector<std::string> descriptors;
    for (std::string line; std::getline(report, line);)
        descriptors.push_back(line);
    EXPECT_NE(std::find(descriptors.begin(), descriptors.end(), "0"), descriptors.end());
    // Finding "0" but not "57" shows that the standard descriptors reach the child and the extra
    // one does not.
    EXPECT_EQ(std::find(descriptors.begin(), descriptors.end(), "57"), descriptors.end()) << ::testing::PrintToString(descriptors);
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchanged)
{
    EXPECT_EQ(DetachScript("printf '%s|' \"$0\" 'sp ace' 'caf\xC3\xA9'"), 0);
    // $0 is the program path, and the quoted arguments keep their space and UTF-8 bytes.
    EXPECT_EQ(AwaitReport(), "/bin/sh|sp ace|caf\xC3\xA9|");
}

TEST_F(ProcessTest, OnlyRegularFilesAreExecutables)
{
    // An empty name gives the temp directory itself, which exists but is not a regular file;
    // "missing" does not exist. Both give the same access-denied message with EACCES.
    for (const char* name : { "", "missing" }) {
        std::string path = m_dir.File(name);
        EXPECT_EQ(kqtest::MessageOf<KQAccessDenied>([&] { IKQProcess::Detach(P(name), nullptr); }),
            "Invalid executable: " + path + " <13: Permission denied>");
    }
}

TEST_F(ProcessTest, ArgumentsMustBeStrings)
{
    data::IKQMutableList* arguments = data::IKQMutableList::List();
    arguments->Add(data::IKQNumber::Int(7));
    std::string message = kqtest::MessageOf<base::KQBadCast>([&] { IKQProcess::Detach(KQSTR("/bin/true"), arguments); });
    // Only part of the message is checked: the part naming the class that could not be cast.
    EXPECT_NE(message.find("Cannot cast <kqfoundation::data::Int>"), std::string::npos) << message;
}

}
