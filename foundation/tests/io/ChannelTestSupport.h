/*
 * Provides RecordingChannel, which copies reads from a cursor into its fixed input and appends
 * writes to a string. Each call also adds a text entry to a log, such as "read(8)=3" or "flush".
 * Tests compare that log with a literal Log vector to check the order and sizes of the calls a
 * wrapper makes.
 */
#pragma once
// A channel for the buffering tests: it serves a fixed input (at most
// `maxRead` bytes per call), keeps what is written, and logs every call.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace kqtest {

class RecordingChannel final : public kqfoundation::io::IKQChannel {
public:
    explicit RecordingChannel(std::string input = {}, std::size_t maxRead = SIZE_MAX)
        : m_input(std::move(input))
        , m_maxRead(maxRead)
    {
    }

    std::size_t Read(void* buffer, std::size_t size) override
    {
        // The count is the smallest of the request, the per-call cap and what is left, so once the
        // input is used up each call returns 0 and is still logged, for example read(8)=0.
        std::size_t count = std::min({ size, m_maxRead, m_input.size() - m_position });
        std::memcpy(buffer, m_input.data() + m_position, count);
        m_position += count;
        // Both the size asked for and the count delivered are logged, so a test can tell a buffer
        // refill from a pass-through read.
        m_log.push_back("read(" + std::to_string(size) + ")=" + std::to_string(count));
        return count;
    }
    std::size_t Write(const void* buffer, std::size_t size) override
    {
        m_written.append(static_cast<const char*>(buffer), size);
        m_log.push_back("write(" + std::to_string(size) + ")");
        return size;
    }
    void Flush() override { m_log.push_back("flush"); }
    void Close() override { m_log.push_back("close"); }
    // Fixed value that the buffered writer tests expect to see passed through.
    int OSHandle() const override { return 42; }

    const std::vector<std::string>& Log() const { return m_log; }
    const std::string& Written() const { return m_written; }
    void ClearLog() { m_log.clear(); }

private:
    std::string m_input;
    std::size_t m_position = 0;
    std::size_t m_maxRead;
    std::string m_written;
    std::vector<std::string> m_log;
};

using Log = std::vector<std::string>;

}
