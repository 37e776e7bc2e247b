/*
 * Reports a fatal error through KQLog::Fatal and then aborts the process; the overloads differ
 * only in how much of the exception they describe.
 */
#include <kqfoundation/impl/KQProtector.h>

#include <cstdlib>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/util/KQDebug.h>
#include <kqfoundation/util/KQLog.h>

namespace kqfoundation::impl {

namespace {

// Writing the fatal line must not itself end in another exception.
template<class Write> [[noreturn]] void WriteAndEnd(Write write)
{
    // Any exception from formatting or logging is swallowed, so the process still reaches
    // std::abort. The pool scope covers autoreleased objects made while writing.
    try {
        base::AutoReleasePoolScope pool;
        write();
    } catch (...) {
    }
    std::abort();
}

}

void KQProtector::Terminate(const char* where, const char* what)
{
    WriteAndEnd([&] { util::KQLog::Fatal("Fatal error in %s\n - %s", where, what); });
}

void KQProtector::Unexpected(const char* where)
{
    WriteAndEnd([&] { util::KQLog::Fatal("Fatal error in %s", where); });
}

void KQProtector::Unexpected(const char* where, const std::exception& error)
{
    WriteAndEnd([&] {
        util::KQLog::Fatal("Fatal error in %s\n%@ - %s", where, util::KQDebug::TypeName(typeid(error)), error.what());
    });
}

void KQProtector::Unexpected(const char* where, const base::IKQException& error)
{
    WriteAndEnd([&] {
        if (util::IKQStackTrace* trace = error.Trace())
            util::KQLog::Fatal("Fatal error in %s\n%@: %@\nTrace: %@", where, error.ClassName(), error.What(), trace);
        else
            util::KQLog::Fatal("Fatal error in %s\n%@: %@", where, error.ClassName(), error.What());
    });
}

// Must be called inside a catch handler: the bare throw rethrows the exception being handled so
// the matching overload is picked, and with no exception active std::terminate is called.
// IKQException is tried before std::exception.
void KQProtector::UnexpectedCurrent(const char* where)
{
    try {
        throw;
    } catch (const base::IKQException& error) {
        Unexpected(where, error);
    } catch (const std::exception& error) {
        Unexpected(where, error);
    } catch (...) {
        Unexpected(where);
    }
}

}
