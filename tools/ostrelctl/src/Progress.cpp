/*
 * Draws a one-line status on a stream by going back to the line start with a carriage return and
 * overwriting the old text. Once something is shown, update redraws at most once per 100 ms.
 * finish blanks the line, and the destructor also runs it.
 */
#include "Progress.h"

#include <ostream>

#include <unistd.h>

namespace ostrelctl {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kMaxWidth = 79;
}

Progress::Progress(std::ostream& err, bool enabled) : m_err(err), m_enabled(enabled) {}

Progress::~Progress()
{
    finish();
}

bool Progress::standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void Progress::update(const std::string& line)
{
    if (!m_enabled)
        return;
    auto now = std::chrono::steady_clock::now();
    if (m_shownLength > 0 && now - m_last < kRedrawInterval)
        return;
    m_last = now;
    // Long lines keep their tail. With the 79-column limit, a 100-character line shows "..." plus
    // its last 76 characters. When the new text is shorter than the old, it is padded with spaces
    // so no old characters remain.
    std::string shown = line.size() > kMaxWidth ? "..." + line.substr(line.size() - (kMaxWidth - 3)) : line;
    std::string padding(m_shownLength > shown.size() ? m_shownLength - shown.size() : 0, ' ');
    m_err << '\r' << shown << padding << std::flush;
    m_shownLength = shown.size();
}

void Progress::finish()
{
    if (!m_enabled || m_shownLength == 0)
        return;
    m_err << '\r' << std::string(m_shownLength, ' ') << '\r' << std::flush;
    m_shownLength = 0;
}

} // namespace ostrelctl
