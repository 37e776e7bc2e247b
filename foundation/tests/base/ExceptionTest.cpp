/*
 * Checks exception texts and types: the fixed messages of the base exceptions, the KQAssert
 * bail-outs, how PosixError picks a class and builds its message from an error number, stack
 * traces carried by exceptions, stack capture and symbol demangling, and the KQProtector paths
 * that end the process. Each test runs in the PoolTest fixture. MessageOf runs a lambda and
 * returns the message of the exception of the named type that it throws.
 */
#include "TestSupport.h"

#include <cerrno>
#include <cstring>

using namespace kqfoundation;
using namespace kqfoundation::base;
using kqtest::MessageOf;

namespace {

class ExceptionTest : public kqtest::PoolTest { };

TEST_F(ExceptionTest, FixedTexts)
{
    // The message shows the index, two spaces, then the allowed range.
    EXPECT_EQ(MessageOf<KQOutOfRange>([] { KQOutOfRange::Throw(5, util::KQRange(0, 3)); }), "Index out of bounds 5  [0:3]");
    EXPECT_EQ(MessageOf<KQNullPtr>([] { KQNullPtr::Throw(); }), "");
    EXPECT_EQ(MessageOf<KQOutOfMemory>([] { KQOutOfMemory::Throw(); }), "Out of memory");
    // The %@ specifier formats an IKQType object, here the false boolean, which prints as "false".
    EXPECT_EQ(MessageOf<KQIllegalArgument>([] { KQIllegalArgument::Throw("bad %d %@", 7, data::IKQBool::False()); }),
        "bad 7 false");
    EXPECT_EQ(MessageOf<KQException>([] { IKQException::Throw("plain %s", "text"); }), "plain text");
    EXPECT_EQ(MessageOf<io::KQEndOfFile>([] { io::KQEndOfFile::Throw("<End Of File>"); }), "<End Of File>");
    // Names the dynamic class of the object and the target type from typeid.
    EXPECT_EQ(MessageOf<KQBadCast>([] { KQBadCast::Throw(typeid(data::IKQString), data::IKQBool::True()); }),
        "Cannot cast <kqfoundation::data::Bool> to <kqfoundation::data::IKQString>");
}

TEST_F(ExceptionTest, AssertBailOuts)
{
    // Range (1,5) against limit 4: the start is in bounds but the end, 1 + 5 = 6, is not, so 6 is
    // reported.
    EXPECT_EQ(MessageOf<KQOutOfRange>([] { KQAssert::BailBounds(util::KQRange(1, 5), 4); }), "Index out of bounds 6  [0:4]");
    // Range (7,1): the start 7 is already past 4, so the start is reported rather than the end 8.
    EXPECT_EQ(MessageOf<KQOutOfRange>([] { KQAssert::BailBounds(util::KQRange(7, 1), 4); }), "Index out of bounds 7  [0:4]");
    EXPECT_EQ(MessageOf<KQOutOfRange>([] { KQAssert::BailBounds(-1, 4); }), "Index out of bounds -1  [0:4]");
    EXPECT_EQ(MessageOf<KQIllegalArgument>([] { KQAssert::BailSize(-2); }), "size < 0");
    int anything = 0;
    EXPECT_EQ(MessageOf<KQIllegalArgument>([&] { KQAssert::BailBlock(-1, &anything); }), "length < 0");
    // A positive length with a null pointer throws KQNullPtr, not KQIllegalArgument.
    EXPECT_THROW(KQAssert::BailBlock(4, nullptr), KQNullPtr);
    // A zero-length block may have a null pointer.
    EXPECT_NO_THROW(KQAssert::CheckBlock(0, nullptr));
    // An empty range that starts exactly at the limit counts as in bounds.
    EXPECT_NO_THROW(KQAssert::CheckRange(util::KQRange(4, 0), 4));
}

TEST_F(ExceptionTest, PosixErrorClassFollowsTheErrorNumber)
{
    // Returns the class name of whatever PosixError throws, or an empty string if nothing is
    // thrown.
    auto classOf = [](int error) {
        try {
            system::PosixError::Throw("open", error);
        } catch (const IKQException& e) {
            return kqtest::Text(e.ClassName());
        }
        return std::string();
    };
    // ENOENT and ENOTDIR both map to file not found, and ENOSPC and EDQUOT both map to disk full.
    // An unlisted error such as EPERM falls back to the generic KQSysError.
    EXPECT_EQ(classOf(ENOENT), "kqfoundation::io::KQFileNotFound");
    EXPECT_EQ(classOf(ENOTDIR), "kqfoundation::io::KQFileNotFound");
    EXPECT_EQ(classOf(EACCES), "kqfoundation::system::KQAccessDenied");
    EXPECT_EQ(classOf(EEXIST), "kqfoundation::io::KQFileExists");
    EXPECT_EQ(classOf(ENOSPC), "kqfoundation::io::KQDiskFull");
    EXPECT_EQ(classOf(EDQUOT), "kqfoundation::io::KQDiskFull");
    EXPECT_EQ(classOf(EPERM), "kqfoundation::system::KQSysError");
}

TEST_F(ExceptionTest, PosixErrorTexts)
{
    // The message has the form "name() failed <number: strerror text>".
    EXPECT_EQ(MessageOf<io::KQFileNotFound>([] { system::PosixError::Throw("open", ENOENT); }),
        std::string("open() failed <2: ") + std::strerror(ENOENT) + ">");
    EXPECT_EQ(MessageOf<system::KQSysError>([] { system::PosixError::Throw(EPERM, "chown('%s') failed", "/x"); }),
        std::string("chown('/x') failed <1: ") + std::strerror(EPERM) + ">");
    // Error 0 and an out-of-range number such as 100000 get "N/A" in place of a strerror text.
    EXPECT_EQ(MessageOf<system::KQSysError>([] { system::PosixError::Throw("read", 0); }), "read() failed <0: N/A>");
    EXPECT_EQ(MessageOf<system::KQSysError>([] { system::PosixError::Throw("read", 100000); }),
        "read() failed <100000: N/A>");
    try {
        system::PosixError::Throw("open", EACCES);
    } catch (const system::KQSysError& error) {
        // The caught exception also exposes the subsystem and the raw error number.
        EXPECT_STREQ(error.Subsystem(), "Posix");
        EXPECT_EQ(error.ErrorCode(), EACCES);
    }
    errno = EEXIST;
    // With no error number passed, the current errno decides the class, so EEXIST gives
    // KQFileExists.
    EXPECT_THROW(system::PosixError::Throw("mkdir"), io::KQFileExists);
}

TEST_F(ExceptionTest, CarriesAStackTraceOfTheThrowSite)
{
    try {
        KQIllegalState::Throw("x");
    } catch (const KQException& error) {
        ASSERT_NE(error.Trace(), nullptr);
        EXPECT_GT(error.Trace()->FrameCount(), 0);
        std::string trace = kqtest::Describe(error.Trace());
        // The description writes one line per frame, so its newline count equals the frame count.
        EXPECT_EQ(static_cast<int>(std::count(trace.begin(), trace.end(), '\n')), error.Trace()->FrameCount());
    }
}

TEST_F(ExceptionTest, CopiesShareTheMessage)
{
    try {
        KQIllegalState::Throw("kept");
    } catch (const KQIllegalState& error) {
        // The copy hands back the same message pointer as the original.
        KQIllegalState copy = error;
        EXPECT_EQ(kqtest::Text(copy.What()), "kept");
        EXPECT_EQ(copy.What(), error.What());
    }
}

TEST_F(ExceptionTest, StackCaptureSkipsAndBounds)
{
    void* frames[32];
    int all = util::KQDebug::CaptureStackTrace(frames, 32, 0);
    int fewer = util::KQDebug::CaptureStackTrace(frames, 32, 1);
    EXPECT_GT(all, 1);
    // Skipping one frame returns exactly one fewer. The capacity caps the count at 2, and a skip
    // past the stack depth yields zero.
    EXPECT_EQ(fewer, all - 1);
    EXPECT_EQ(util::KQDebug::CaptureStackTrace(frames, 2, 0), 2);
    EXPECT_EQ(util::KQDebug::CaptureStackTrace(frames, 32, 100), 0);
}

TEST_F(ExceptionTest, Demangling)
{
    EXPECT_EQ(kqtest::Text(util::KQDebug::UndecorateSymbol("_ZN12kqfoundation7IKQType7ReleaseEv")),
        "kqfoundation::IKQType::Release()");
    EXPECT_EQ(kqtest::Text(util::KQDebug::UndecorateSymbol("not_mangled")), "not_mangled");
    // The copy is a malloc'd C string, released with free.
    char* copy = util::KQDebug::CopyUndecoratedSymbol("_Z1fv");
    EXPECT_STREQ(copy, "f()");
    free(copy);
}

using ProtectorDeathTest = ::testing::Test;

TEST(ProtectorDeathTest, FatalLines)
{
    // Each death test runs the call in a child process and matches its output to a regular
    // expression, so parentheses are escaped.
    EXPECT_DEATH(kqfoundation::impl::KQProtector::Terminate("void f()", "broken"), "FATAL Fatal error in void f\\(\\)\n - broken");
    EXPECT_DEATH(kqfoundation::impl::KQProtector::Unexpected("void g()"), "FATAL Fatal error in void g\\(\\)");
    EXPECT_DEATH(kqfoundation::impl::KQProtector::Unexpected("void h()", std::runtime_error("boom")),
        "Fatal error in void h\\(\\)\nstd::runtime_error - boom");
}

}
