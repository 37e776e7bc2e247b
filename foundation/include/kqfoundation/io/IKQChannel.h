#pragma once
// Byte streams: files, socket pipes and the buffered reader and writer over them.

#include <cstddef>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::io {

class IKQChannel : public IKQType {
public:
    using IKQType::IKQType;

    // Bytes read; 0 only at the end of the stream.
    virtual std::size_t Read(void* buffer, std::size_t size) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t size) = 0;
    virtual void Flush() { }
    virtual void Close() = 0;
    // The descriptor underneath, or -1.
    virtual int OSHandle() const = 0;

    // Reads until `size` bytes have arrived; KQEndOfFile "<End Of File>" when
    // the stream ends first.
    void ReadFully(void* buffer, long size);

    // An immortal channel on descriptor 2.
    static IKQChannel* StdError();
};

}
