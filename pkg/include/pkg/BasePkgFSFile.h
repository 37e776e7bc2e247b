#pragma once

#include <cstdio>
#include <string>

#include "pkg/IPkgFileSystem.h"

namespace pkg {

// An open file over a C stdio handle. It remembers its position so that a
// seek to where it already stands costs nothing, and it inserts the
// positioning stdio needs between reading and writing.
class BasePkgFSFile final : public IPkgFSFile {
public:
    // Opens a path with a stdio mode; throws 38 (PackageIOException).
    static SPRefType<IPkgFSFile> open(const std::string& path, const char* stdioMode);
    // Takes over an open handle (closed when the object goes away unless
    // ownership is Borrowed). The name may be empty.
    enum class Ownership { Owned, Borrowed };
    static SPRefType<IPkgFSFile> adopt(std::FILE* handle, const char* stdioMode, std::string name = {},
                                       Ownership ownership = Ownership::Owned);
    // A temporary file: removed from disk when the object goes away.
    static SPRefType<IPkgFSFile> adoptTemporary(std::FILE* handle, std::string path);

    void release() override { delete this; }

    std::size_t read(void* buffer, std::size_t size) override;
    void write(const void* buffer, std::size_t size) override;
    void seek(std::uint64_t offset) override;
    std::uint64_t tell() override;
    void flush() override;
    bool canSeek() override;
    std::uint64_t size() override;
    bool isReadable() const override { return m_readable; }
    bool isWritable() const override { return m_writable; }
    void close() override;
    void truncate(std::uint64_t length) override;
    SPRefType<IPkgFSFileName> getFileName() override;

private:
    enum class LastOp { None, Read, Write };

    BasePkgFSFile(std::FILE* handle, const char* stdioMode, std::string name, Ownership ownership);
    ~BasePkgFSFile() override;
    void requireOpen() const;
    void prepareFor(LastOp op);

    std::FILE* m_handle;
    std::string m_name;
    Ownership m_ownership;
    bool m_readable;
    bool m_writable;
    bool m_isTemporary = false;
    int m_canSeek = -1;      // unknown until asked
    std::uint64_t m_position = 0;
    bool m_positionKnown = false;
    LastOp m_lastOp = LastOp::None;
};

} // namespace pkg
