/*
 * Generic helpers on channels. ReadFully() loops on Read() until the whole block has arrived, and
 * StdError() returns a single process-wide file channel on descriptor 2.
 */
#include <kqfoundation/io/IKQChannel.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/io/IKQFileChannel.h>

namespace kqfoundation::io {

void IKQChannel::ReadFully(void* buffer, long size)
{
    base::KQAssert::CheckBlock(size, buffer);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(size)) {
        std::size_t count = Read(bytes + done, static_cast<std::size_t>(size) - done);
        // A zero read before all `size` bytes have arrived throws, so callers never get a partial
        // block.
        if (count == 0)
            KQEndOfFile::Throw("<End Of File>");
        done += count;
    }
}

IKQChannel* IKQChannel::StdError()
{
    static base::KQStaticInstance<PosixFileChannel> s_channel(2);
    return s_channel.Get();
}

}
