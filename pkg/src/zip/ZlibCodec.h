#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pkg::zip {

// Owners of a zlib raw-deflate stream (window bits -15). zlib's state stays
// out of the headers.

class Inflater {
public:
    enum class Result { Ok, StreamEnd, NeedInput };

    // Throws 31 when zlib cannot be set up.
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void setInput(const void* data, std::size_t size);
    std::size_t availableInput() const;
    // Inflates into [output, output+size); `produced` says how much was
    // written. Throws 31 with the diagnostic "Zip inflate exception: <code>
    // <message>" on a zlib failure.
    Result inflate(void* output, std::size_t size, std::size_t& produced);
    void reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class Deflater {
public:
    // Default level, method 8, window bits -15, memory level 9, default
    // strategy. Throws 32 when zlib cannot be set up.
    explicit Deflater(int level = -1);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void setInput(const void* data, std::size_t size);
    std::size_t availableInput() const;
    // Compresses into [output, output+size); returns how much was written.
    // With `finish` the stream is ended; `done` turns true once all is out.
    // Throws 27 on a zlib failure.
    std::size_t deflate(void* output, std::size_t size, bool finish, bool& done);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);

} // namespace pkg::zip
