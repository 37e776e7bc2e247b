#include "wexa/SimpleCurlConnectionPool.h"

#include "ErrorTexts.h"
#include "wexa/HttpException.h"

#include <curl/curl.h>

#include <utility>

namespace wexa {

SimpleCurlConnectionPool::SimpleCurlConnectionPool(int maxIdleSeconds, Clock clock)
    : m_maxIdleSeconds(maxIdleSeconds)
    , m_clock(std::move(clock))
{
}

// The records own their handles, so clearing the map cleans every one up.
SimpleCurlConnectionPool::~SimpleCurlConnectionPool() = default;

std::time_t SimpleCurlConnectionPool::now() const
{
    return m_clock ? m_clock() : std::time(nullptr);
}

void* SimpleCurlConnectionPool::obtainConnection(const std::string& key)
{
    const auto it = m_connections.find(key);
    if (it != m_connections.end()) {
        auto& records = it->second;
        const std::time_t oldestAllowed = now() - m_maxIdleSeconds;
        // Oldest first: everything before the first fresh record has expired
        // and is cleaned up when it is erased.
        std::size_t fresh = 0;
        while (fresh < records.size() && records[fresh].releasedAt < oldestAllowed)
            ++fresh;
        if (fresh < records.size()) {
            CurlEasyHandle handle = std::move(records[fresh].handle);
            records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(fresh) + 1);
            curl_easy_reset(handle.get());
            return handle.release();
        }
        records.clear();
    }
    CURL* handle = curl_easy_init();
    if (!handle)
        throw HttpException(texts::kInitFailed);
    return handle;
}

void SimpleCurlConnectionPool::releaseConnection(void* handle, const std::string& key)
{
    // Owned from here on, so a failing insert still cleans the handle up.
    CurlConnectionRecord record{CurlEasyHandle(handle), key, now()};
    m_connections[key].push_back(std::move(record));
}

void SimpleCurlConnectionPool::destroyConnection(void* handle) noexcept
{
    CurlEasyHandle owned(handle);
}

std::size_t SimpleCurlConnectionPool::idleCount(const std::string& key) const
{
    const auto it = m_connections.find(key);
    return it == m_connections.end() ? 0 : it->second.size();
}

} // namespace wexa
