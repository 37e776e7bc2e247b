/*
 * Declares MemoryFile, a package file over borrowed memory; objects are made only through create,
 * which adopts them into a reference-counted pointer, and end only through release.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkg/IPkgFileSystem.h"

namespace pkg::fuzz {

// A read-only, seekable file over a block of memory the caller keeps alive.
class MemoryFile final : public IPkgFSFile {
public:
    static SPRefType<IPkgFSFile> create(const std::uint8_t* data, std::size_t size);

    // The destructor is private, so release is the only way an instance is deleted.
    void release() override { delete this; }
    std::size_t read(void* buffer, std::size_t size) override;
    void write(const void* buffer, std::size_t size) override;
    void seek(std::uint64_t offset) override;
    std::uint64_t tell() override { return m_position; }
    void flush() override {}
    bool canSeek() override { return true; }
    std::uint64_t size() override { return m_size; }
    bool isReadable() const override { return true; }
    bool isWritable() const override { return false; }
    void close() override {}
    void truncate(std::uint64_t length) override;
    SPRefType<IPkgFSFileName> getFileName() override;

private:
    // Only the pointer is stored, so the bytes must outlive the file.
    MemoryFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    ~MemoryFile() override = default;

    const std::uint8_t* m_data;
    std::size_t m_size;
    // May exceed m_size after seek; read then returns 0.
    std::uint64_t m_position = 0;
};

} // namespace pkg::fuzz
