#pragma once
// Helpers for tests of threads, monitors and run loops.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kqfoundation/impl/AbstractLog.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/util/KQLog.h>

#include "TestSupport.h"

namespace kqtest {

// WaitUntil comes from TestSupport.h.

// A gate threads wait at until the test opens it (bounded: ten seconds).
class Gate {
public:
    void Open() { m_open = true; }
    bool Pass() { return WaitUntil([this] { return m_open.load(); }); }

private:
    std::atomic<bool> m_open { false };
};

// Keeps every line logged while it is the default log.
class MemoryLog final : public kqfoundation::impl::AbstractLog {
public:
    MemoryLog() : AbstractLog(ALL) { }

    void LogMsg(Level level, kqfoundation::data::IKQString* message) override { IKQLog::Log(level, "%@", message); }
    void Log(Level level, const char* format, va_list arguments) override
    {
        kqfoundation::impl::UTF16BuilderT<255> builder;
        builder.AppendFormat("%s ", LevelName(level));
        builder.AppendFormat(format, arguments);
        std::string line = Text(builder.ToString());
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    using IKQLog::Log;

    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool Contains(const std::string& text)
    {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Makes a MemoryLog the default log for its lifetime.
class CapturedLog {
public:
    CapturedLog()
        : m_previous(kqfoundation::util::KQLog::Default())
        , m_log(kqfoundation::AdoptRef(new MemoryLog()))
    {
        kqfoundation::util::KQLog::SetDefault(m_log.Get());
    }
    ~CapturedLog() { kqfoundation::util::KQLog::SetDefault(m_previous.Get()); }

    MemoryLog* operator->() { return m_log.Get(); }

private:
    kqfoundation::Ref<kqfoundation::util::IKQLog> m_previous;
    kqfoundation::Ref<MemoryLog> m_log;
};

}
