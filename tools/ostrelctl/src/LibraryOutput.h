#pragma once
// The client library logs to the process's standard error. For a tidy
// command line that output goes to the null device, or to a file with
// --library-log; ostrelctl's own messages keep the original standard error.

#include <iosfwd>
#include <memory>
#include <string>

namespace ostrelctl {

class LibraryOutput {
public:
    // `logPath` empty: the null device.
    explicit LibraryOutput(const std::string& logPath);
    ~LibraryOutput();
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

    // Writes to the standard error ostrelctl started with.
    std::ostream& err();

private:
    int m_savedError = -1;
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};

} // namespace ostrelctl
