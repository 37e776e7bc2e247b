#pragma once
// The process-wide default log. Set it once during start-up, before other
// threads log: the pointer is read and replaced without a lock.

#include <cstdarg>

#include <kqfoundation/util/IKQLog.h>

namespace kqfoundation::util {

class KQLog {
public:
    // The current default log; the standard-error log until one is set.
    static IKQLog* Default();
    // Retains the new log and releases the previous one; null throws KQNullPtr.
    static void SetDefault(IKQLog* log);

    static void Log(IKQLog::Level level, data::IKQString* message);
    static void Log(IKQLog::Level level, const char* format, va_list arguments);
    static void Log(IKQLog::Level level, const char* format, ...);
    static void Debug(const char* format, ...);
    static void Info(const char* format, ...);
    static void Error(const char* format, ...);
    static void Fatal(const char* format, ...);
};

}
