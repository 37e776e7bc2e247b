/*
 * Tests that IKQDriveSupport derives its runtime directory, pipe names and agent executable from
 * environment variables. The fixture holds each variable it changes in a ScopedVariable member,
 * and every pipe name is expected to end with the current user name.
 */
#include "TestSupport.h"
#include "system/ScopedVariable.h"

#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/system/IKQEnvironment.h>

using namespace kqfoundation;
using namespace kqfoundation::ambry;
using kqtest::ScopedVariable;
using kqtest::Text;

namespace {

class DriveSupportTest : public kqtest::PoolTest {
protected:
    ScopedVariable m_runtime { "OSTREL_RUNTIME_DIR" };
    ScopedVariable m_session { "XDG_RUNTIME_DIR" };
    ScopedVariable m_home { "OSTREL_HOME" };
    // The user name is read once per test; the expected pipe names end with it.
    std::string m_user = Text(system::IKQEnvironment::Instance()->UserName());
};

TEST_F(DriveSupportTest, PipeNamesFollowTheRuntimeDirectoryRule)
{
    kqtest::TempDir session;
    kqtest::WriteFileBytes(session.File("plain"), "x");
    struct Row {
        // The directory column is what RuntimeDirectory must return for that row.
        const char* runtime; // null: unset
        std::string xdg;     // empty: unset
        std::string directory;
    } rows[] = {
        { "/custom/run", session.Path(), "/custom/run" },
        { "/custom/run/", "", "/custom/run/" },
        { "", session.Path(), session.Path() },
        { nullptr, session.Path(), session.Path() },
        { nullptr, session.File("missing"), "/tmp" },
        { nullptr, session.File("plain"), "/tmp" },
        { nullptr, "", "/tmp" },
    };
    for (const Row& row : rows) {
        if (row.runtime)
            m_runtime.Set(row.runtime);
        else
            m_runtime.Unset();
        if (row.xdg.empty())
            m_session.Unset();
        else
            m_session.Set(row.xdg);
        // Each row gets a new object, so the variables just set are the ones it sees.
        IKQDriveSupport* support = IKQDriveSupport::GetDorInstance();
        // A slash is appended only when missing, so /custom/run/ does not produce a double slash
        // in the pipe names.
        std::string directory = row.directory.back() == '/' ? row.directory : row.directory + "/";
        EXPECT_EQ(Text(support->RuntimeDirectory()), row.directory);
        EXPECT_EQ(Text(support->CtrlPipeName()), directory + "com.talvo.kta.ctrl-ZV7-" + m_user);
        EXPECT_EQ(Text(support->PipeName()), directory + "com.talvo.kta-ZV7-" + m_user);
    }
}

TEST_F(DriveSupportTest, AgentExecutableUnderOstrelHomeOrTheInstallPrefix)
{
    // One object serves all three checks, so the home variable is expected to be read on each
    // call, not when the object is made.
    IKQDriveSupport* support = IKQDriveSupport::GetDorInstance();
    m_home.Set("/home/tester/ostrel");
    EXPECT_EQ(Text(support->AgentExecutable()), "/home/tester/ostrel/bin/ostrel");
    m_home.Unset();
    EXPECT_EQ(Text(support->AgentExecutable()), OSTREL_INSTALL_PREFIX "/bin/ostrel");
    // An empty home is treated like an unset one.
    m_home.Set("");
    EXPECT_EQ(Text(support->AgentExecutable()), OSTREL_INSTALL_PREFIX "/bin/ostrel");
}

TEST_F(DriveSupportTest, EachCallMakesANewObject)
{
    IKQDriveSupport* first = IKQDriveSupport::GetDorInstance();
    IKQDriveSupport* second = IKQDriveSupport::GetDorInstance();
    EXPECT_NE(first, second);
    // Objects from this call are expected not to be immortal.
    EXPECT_FALSE(first->IsImmortal());
}

}
