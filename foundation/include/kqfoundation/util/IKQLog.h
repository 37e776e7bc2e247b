#pragma once
// Logs: time-stamped lines filtered by level.

#include <cstdarg>
#include <cstdint>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::util {

class IKQLog : public IKQType {
public:
    enum Level : int32_t {
        OFF = -1,
        FATAL = 0,
        ERROR = 1,
        WARN = 2,
        INFO = 3,
        DEBUG = 4,
        TRACE = 5,
        ALL = 6,
    };

    using IKQType::IKQType;

    virtual Level LogLevel() const = 0;
    virtual void SetLogLevel(Level level) = 0;
    // Logs the string through "%@".
    virtual void LogMsg(Level level, data::IKQString* message) = 0;
    virtual void Log(Level level, const char* format, va_list arguments) = 0;
    void Log(Level level, const char* format, ...);

    // True when a message of this level would be written.
    bool IsEnabled(Level level) const { return level <= LogLevel(); }

    // The immortal standard-error log (level INFO at first).
    static IKQLog* StdErrLog();
    // A log appending to (or, without `append`, truncating) the file at
    // `path`; a new or emptied file starts with the UTF-8 byte order mark.
    // Autoreleased. Failures to open throw the POSIX error classes.
    static IKQLog* FileLog(data::IKQString* path, bool append);

    // "OFF" … "ALL"; "" for other values.
    static const char* LevelName(int32_t level);
};

}
