/*
 * Static logging front end that sends every call to a process-wide default log. Until SetDefault
 * installs one, the standard error log is used. Each level helper expands KQ_LOG_VARIADIC, which
 * checks the level on the default log before any formatting.
 */
#include <kqfoundation/util/KQLog.h>

#include <atomic>

#include <kqfoundation/base/KQAssert.h>

namespace kqfoundation::util {

namespace {

std::atomic<IKQLog*> g_default { nullptr };

void LogWith(IKQLog::Level level, const char* format, va_list arguments)
{
    IKQLog* log = KQLog::Default();
    if (log->IsEnabled(level))
        log->Log(level, format, arguments);
}

}

IKQLog* KQLog::Default()
{
    IKQLog* log = g_default.load();
    // With no default installed, the shared standard error log is returned, so callers never
    // receive null.
    return log ? log : IKQLog::StdErrLog();
}

void KQLog::SetDefault(IKQLog* log)
{
    base::KQAssert::CheckNotNull(log);
    // The new log is retained before the swap and the old one is released after it, so the stored
    // pointer always carries its own reference.
    KQRetain(log);
    KQRelease(g_default.exchange(log));
}

void KQLog::Log(IKQLog::Level level, data::IKQString* message)
{
    IKQLog* log = Default();
    if (log->IsEnabled(level))
        log->LogMsg(level, message);
}

void KQLog::Log(IKQLog::Level level, const char* format, va_list arguments)
{
    LogWith(level, format, arguments);
}

// va_end runs both on normal return and when LogWith throws; in the second case the exception is
// rethrown.
#define KQ_LOG_VARIADIC(level)          \
    va_list arguments;                  \
    va_start(arguments, format);        \
    try {                               \
        LogWith(level, format, arguments); \
    } catch (...) {                     \
        va_end(arguments);              \
        throw;                          \
    }                                   \
    va_end(arguments)

void KQLog::Log(IKQLog::Level level, const char* format, ...)
{
    KQ_LOG_VARIADIC(level);
}

void KQLog::Debug(const char* format, ...)
{
    KQ_LOG_VARIADIC(IKQLog::DEBUG);
}

void KQLog::Info(const char* format, ...)
{
    KQ_LOG_VARIADIC(IKQLog::INFO);
}

void KQLog::Error(const char* format, ...)
{
    KQ_LOG_VARIADIC(IKQLog::ERROR);
}

void KQLog::Fatal(const char* format, ...)
{
    KQ_LOG_VARIADIC(IKQLog::FATAL);
}

}
