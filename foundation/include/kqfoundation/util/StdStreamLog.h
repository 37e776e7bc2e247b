#pragma once
// A log writing each line with one Write on a channel: lines from different
// threads never interleave inside a line.

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/impl/AbstractLog.h>
#include <kqfoundation/io/IKQChannel.h>

namespace kqfoundation::util {

class StdStreamLog final : public impl::AbstractLog {
public:
    // Retains the channel; level INFO.
    explicit StdStreamLog(io::IKQChannel* channel);
    StdStreamLog(base::immortal_t tag, io::IKQChannel* channel);
    // Opens the file for appending (truncating first unless `append`); a new
    // or emptied file starts with the UTF-8 byte order mark.
    StdStreamLog(data::IKQString* path, bool append);

    void LogMsg(Level level, data::IKQString* message) override;
    void Log(Level level, const char* format, va_list arguments) override;
    using IKQLog::Log;

    io::IKQChannel* Channel() const { return m_channel.Get(); }

private:
    Ref<io::IKQChannel> m_channel;
};

}
