/*
 * Keeps a log's level in one field that LogLevel reads and SetLogLevel overwrites, and names that
 * level in the log's description; the immortal constructor passes its tag on to IKQLog.
 */
#pragma once

#include <kqfoundation/util/IKQLog.h>

namespace kqfoundation::impl {

// Holds the level; describes itself as "<Class 0x…> { level = NAME }".
class AbstractLog : public util::IKQLog {
public:
    explicit AbstractLog(Level level) : m_level(level) { }
    constexpr AbstractLog(base::immortal_t tag, Level level) : IKQLog(tag), m_level(level) { }

    Level LogLevel() const override { return m_level; }
    void SetLogLevel(Level level) override { m_level = level; }
    void Describe(data::IKQStringAppender& out) const override;

private:
    Level m_level;
};

}
