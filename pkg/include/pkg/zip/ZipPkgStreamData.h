#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/Forward.h"

namespace pkg::zip {

class Inflater;
class Deflater;
class ZipWriter;

// The state behind one entry stream: for reading, the entry's data window in
// a file with the inflater; for writing, the deflater and the writer that
// receives the compressed bytes, with the CRC-32 and sizes so far.
//
// Reading never yields more than the declared uncompressed size and checks
// that the data is exactly what the central directory announced: deflate
// data that ends early, runs on past the declared size or is cut off fails
// with error 31; stored data cut off by the end of the file, and a CRC-32
// that does not match, fail with error 40.
class ZipPkgStreamData {
public:
    struct Window {
        SPRefType<IPkgFSFileCommon> file;
        std::uint64_t offset = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        int method = 0;
        std::uint32_t crc32 = 0;
        bool raw = false;  // give the stored bytes without inflating or checking
        std::string name;  // for diagnostics
        // Held around every positioned read of `file`, so that streams of
        // one package may be read on different threads; none when unset.
        std::mutex* fileLock = nullptr;
    };
    struct Result {
        std::uint32_t crc32 = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
    };

    // Compressed input is read through a fixed buffer of this size. 64 KiB
    // rather than 4 KiB: a sixteenth of the system calls, and about 8 %
    // less time for extracting a typical archive (see bench/pkg).
    static constexpr std::size_t kInputBufferSize = 64 * 1024;

    static std::unique_ptr<ZipPkgStreamData> forReading(Window window);
    static std::unique_ptr<ZipPkgStreamData> forMemory(std::string data);
    // Compressed output goes to `sink`, which `ownedSink` keeps alive when given.
    static std::unique_ptr<ZipPkgStreamData> forWriting(ZipWriter& sink, std::unique_ptr<ZipWriter> ownedSink,
                                                        int method);
    ~ZipPkgStreamData();

    bool isOutput() const { return m_output; }
    // Reads up to `size` bytes; 0 at the end of the data.
    std::size_t read(char* target, std::size_t size);
    void write(const char* data, std::size_t size);
    // Ends the compressed data (output streams); callable once.
    Result finish();
    ZipWriter* sink() const { return m_sink; }
    std::uint64_t sinkStartOffset() const { return m_sinkStart; }

private:
    ZipPkgStreamData() = default;
    std::size_t readStored(char* target, std::size_t size);
    std::size_t readInflated(char* target, std::size_t size);
    void refill();
    // Reads up to `size` bytes at `offset` of the window's file.
    std::size_t readFile(std::uint64_t offset, char* target, std::size_t size);
    void verifyEnd();
    void checkCRC();

    bool m_output = false;
    // Reading.
    Window m_window;
    std::string m_memory;
    bool m_fromMemory = false;
    std::uint64_t m_consumed = 0;  // compressed bytes taken from the file
    std::uint64_t m_produced = 0;  // bytes handed out
    std::uint32_t m_crc = 0;
    bool m_streamEnded = false;
    bool m_finished = false;
    std::unique_ptr<Inflater> m_inflater;
    std::vector<char> m_input;
    // Writing.
    ZipWriter* m_sink = nullptr;
    std::unique_ptr<ZipWriter> m_ownedSink;
    std::uint64_t m_sinkStart = 0;
    std::unique_ptr<Deflater> m_deflater;
    std::vector<char> m_outputBuffer;
    std::uint64_t m_written = 0;
};

} // namespace pkg::zip
