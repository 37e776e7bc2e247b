#pragma once

#include "wexa/CurlConnectionPool.h"
#include "wexa/CurlConnectionRecord.h"

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wexa {

// Handles cached per key, oldest first. A handle idle for longer than the
// maximum age is cleaned up instead of reused. Used from one thread.
class SimpleCurlConnectionPool : public CurlConnectionPool {
public:
    // Seconds since the epoch; the default reads time().
    using Clock = std::function<std::time_t()>;

    explicit SimpleCurlConnectionPool(int maxIdleSeconds, Clock clock = {});
    ~SimpleCurlConnectionPool() override;

    SimpleCurlConnectionPool(const SimpleCurlConnectionPool&) = delete;
    SimpleCurlConnectionPool& operator=(const SimpleCurlConnectionPool&) = delete;

    void* obtainConnection(const std::string& key) override;
    void releaseConnection(void* handle, const std::string& key) override;
    void destroyConnection(void* handle) noexcept override;

    // Number of idle handles cached under `key`.
    std::size_t idleCount(const std::string& key) const;

private:
    std::time_t now() const;

    int m_maxIdleSeconds;
    Clock m_clock;
    std::map<std::string, std::vector<CurlConnectionRecord>> m_connections;
};

} // namespace wexa
