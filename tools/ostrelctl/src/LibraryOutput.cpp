/*
 * Sends the process's standard error to the null device or to an append-mode log file for as long
 * as the object lives. A duplicate of the original descriptor stays open behind an unbuffered
 * ostream, so ostrelctl's own messages still reach the first standard error. The constructor swaps
 * the descriptors, err() writes to the saved copy, and the destructor puts it back.
 */
#include "LibraryOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <streambuf>

namespace ostrelctl {

namespace {

// An unbuffered stream buffer writing to a descriptor.
class DescriptorBuffer final : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : m_fd(fd) { }

protected:
    int_type overflow(int_type c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        char byte = traits_type::to_char_type(c);
        // Each character goes out at once through one write call, so nothing waits in a buffer and
        // output stays in call order.
        return write(m_fd, &byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        std::streamsize done = 0;
        while (done < count) {
            ssize_t written = write(m_fd, bytes + done, static_cast<std::size_t>(count - done));
            // Short writes are retried from where they stopped; an error or a zero write ends the
            // loop, and the caller gets the count actually written.
            if (written <= 0)
                break;
            done += written;
        }
        return done;
    }

private:
    int m_fd;
};

} // namespace

struct LibraryOutput::Stream {
    explicit Stream(int fd) : buffer(fd), stream(&buffer) { }
    DescriptorBuffer buffer;
    std::ostream stream;
};

LibraryOutput::LibraryOutput(const std::string& logPath)
{
    // The copy is taken before dup2 replaces descriptor 2; if dup fails, the stream below falls
    // back to descriptor 2, which by then points at the redirect target.
    m_savedError = dup(STDERR_FILENO);
    int target = logPath.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                 : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (target >= 0) {
        // Flushed first so text already queued for the old standard error is not written to the
        // new target.
        std::cerr.flush();
        dup2(target, STDERR_FILENO);
        close(target);
    }
    m_stream = std::make_unique<Stream>(m_savedError >= 0 ? m_savedError : STDERR_FILENO);
}

LibraryOutput::~LibraryOutput()
{
    if (m_savedError >= 0) {
        dup2(m_savedError, STDERR_FILENO);
        close(m_savedError);
    }
}

std::ostream& LibraryOutput::err()
{
    return m_stream->stream;
}

} // namespace ostrelctl
