/*
 * Provides the base logging entry points and StdStreamLog, which writes each message as one
 * timestamped line to a channel. The variadic Log checks the level before building the argument
 * list and forwards it to the va_list overload that each log type implements. StdStreamLog's
 * overload formats a local-time prefix, the level name and the message into one buffer.
 */
#include <kqfoundation/util/IKQLog.h>

#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQStringAppender.h>
#include <kqfoundation/io/IKQChannel.h>
#include <kqfoundation/io/IKQFileChannel.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/util/StdStreamLog.h>

#include "../../platform/Diagnostics.h"

namespace kqfoundation::impl {

void AbstractLog::Describe(data::IKQStringAppender& out) const
{
    IKQType::Describe(out);
    out.AppendFormat(" { level = %s }", LevelName(m_level));
}

}

namespace kqfoundation::util {

namespace {
constexpr unsigned char kByteOrderMark[] = { 0xEF, 0xBB, 0xBF };
constexpr std::size_t kInlineLineBytes = 1023;
}

void IKQLog::Log(Level level, const char* format, ...)
{
    if (!IsEnabled(level))
        return;
    va_list arguments;
    va_start(arguments, format);
    // va_end has to run on both paths, so the exception is caught, the list is ended, and the
    // exception is rethrown.
    try {
        Log(level, format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
}

const char* IKQLog::LevelName(int32_t level)
{
    static constexpr const char* kNames[] = { "OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "ALL" };
    // An out-of-range level gives an empty name instead of indexing outside kNames.
    if (level < OFF || level > ALL)
        return "";
    return kNames[level + 1];
}

IKQLog* IKQLog::StdErrLog()
{
    // One shared instance writes to the standard error channel, starting at INFO.
    static base::KQStaticInstance<StdStreamLog> s_log(io::IKQChannel::StdError());
    return s_log.Get();
}

IKQLog* IKQLog::FileLog(data::IKQString* path, bool append)
{
    return KQAutoRelease(new StdStreamLog(path, append));
}

StdStreamLog::StdStreamLog(io::IKQChannel* channel)
    : AbstractLog(INFO)
    , m_channel(channel)
{
    base::KQAssert::CheckNotNull(channel);
}

StdStreamLog::StdStreamLog(base::immortal_t tag, io::IKQChannel* channel)
    : AbstractLog(tag, INFO)
    , m_channel(channel)
{
}

StdStreamLog::StdStreamLog(data::IKQString* path, bool append)
    : AbstractLog(INFO)
{
    // The file is always opened for writing with create and append; truncation is added only when
    // append is false.
    int mode = io::IKQFileChannel::kWrite | io::IKQFileChannel::kCreate | io::IKQFileChannel::kAppend;
    if (!append)
        mode |= io::IKQFileChannel::kTruncate;
    auto file = AdoptRef(io::IKQFileChannel::Create(path, mode));
    // The marker bytes are written only to a new or emptied file, so appending to an existing log
    // does not repeat them.
    if (file->Size() == 0)
        file->Write(kByteOrderMark, sizeof kByteOrderMark);
    m_channel = file;
}

void StdStreamLog::LogMsg(Level level, data::IKQString* message)
{
    // The message is passed as a %@ argument rather than as the format, so any % characters in it
    // are not interpreted.
    IKQLog::Log(level, "%@", message);
}

void StdStreamLog::Log(Level level, const char* format, va_list arguments)
{
    if (!IsEnabled(level))
        return;
    platform::LocalTime now = platform::CurrentLocalTime();
    // The whole line is built in one buffer so that it reaches the channel in a single Write.
    impl::UTF8BuilderT<kInlineLineBytes> line;
    line.AppendFormat("%04d-%02d-%02d %02d:%02d:%02d : %-5s ", now.year, now.month, now.day, now.hour, now.minute,
        now.second, LevelName(level));
    line.AppendFormat(format, arguments);
    line.AppendAscii("\n", 1);
    m_channel->Write(line.Bytes(), line.Length());
}

}
