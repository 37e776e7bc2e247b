#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

namespace ostrelctl {

// A single status line on standard error, redrawn at most ten times a
// second, for long operations. Disabled, it prints nothing.
class Progress {
public:
    Progress(std::ostream& err, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(const std::string& line);
    // Clears the line.
    void finish();

    // True when standard error is a terminal (progress is shown by default then).
    static bool standardErrorIsTerminal();

private:
    std::ostream& m_err;
    bool m_enabled;
    std::size_t m_shownLength = 0;
    std::chrono::steady_clock::time_point m_last{};
};

} // namespace ostrelctl
