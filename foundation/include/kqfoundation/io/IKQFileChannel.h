#pragma once
// Channels over file descriptors. A channel owns its descriptor from opening
// to Close or destruction.

#include <kqfoundation/io/IKQChannel.h>

namespace kqfoundation::io {

class IKQFileChannel : public IKQChannel {
public:
    enum Mode : int {
        kRead = 0x01,
        kWrite = 0x02,
        kAppend = 0x04,
        kTruncate = 0x08,
        kCreate = 0x10,
        kCreateNew = 0x20,
        kNoCache = 0x100,
    };
    enum Offset : int { kSet = 0, kCurrent = 1, kEnd = 2 };

    using IKQChannel::IKQChannel;

    virtual long long Position() const = 0;
    virtual long long Position(long long offset, Offset whence) = 0;
    virtual long long Size() const = 0;
    virtual void Truncate(long long size) = 0;

    // Files are created with permission bits 0777 before the umask. Failures
    // throw the POSIX error classes. Owned / autoreleased.
    static IKQFileChannel* Create(data::IKQString* path, int mode);
    static IKQFileChannel* Open(data::IKQString* path, int mode);
};

class PosixFileChannel final : public IKQFileChannel {
public:
    // Takes over an open descriptor.
    explicit PosixFileChannel(int descriptor, bool noCache = false);
    constexpr PosixFileChannel(base::immortal_t tag, int descriptor) : IKQFileChannel(tag), m_descriptor(descriptor) { }
    ~PosixFileChannel() override;

    std::size_t Read(void* buffer, std::size_t size) override;
    std::size_t Write(const void* buffer, std::size_t size) override;
    // Forces the data to disk.
    void Flush() override;
    // Closes the descriptor once.
    void Close() override;
    int OSHandle() const override { return m_descriptor; }

    long long Position() const override;
    long long Position(long long offset, Offset whence) override;
    long long Size() const override;
    void Truncate(long long size) override;

private:
    int m_descriptor;
    bool m_noCache = false;
};

}
