/*
 * RAII owners for libcurl's header lists and pooled easy handles, plus setopt wrappers that turn a
 * failed result into CurlException.
 */
#include "CurlResources.h"

#include "ErrorTexts.h"
#include "wexa/CurlException.h"

#include <new>
#include <utility>

namespace wexa::detail {

void appendHeader(HeaderList& list, const std::string& line)
{
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    // The list held by `list` is left in place when the append fails.
    if (!head)
        throw std::bad_alloc();
    // The head stays the same once the list exists; release first so that
    // reset() does not free it.
    (void)list.release();
    // On the first append, release() yields null and `list` takes the new head.
    list.reset(head);
}

// m_key is declared before m_handle, so it is already set when obtainConnection reads it.
PooledHandle::PooledHandle(CurlConnectionPool& pool, std::string key)
    : m_pool(pool)
    , m_key(std::move(key))
    , m_handle(static_cast<CURL*>(pool.obtainConnection(m_key)))
{
}

PooledHandle::~PooledHandle()
{
    // A handle that was never released is destroyed, not reused.
    if (m_handle)
        m_pool.destroyConnection(m_handle);
}

void PooledHandle::releaseToPool()
{
    // The member is nulled as the handle is passed on, so the destructor does not destroy it as
    // well.
    m_pool.releaseConnection(std::exchange(m_handle, nullptr), m_key);
}

void checkOption(CURLcode code)
{
    // Only CURLE_OK passes.
    if (code != CURLE_OK)
        throw CurlException(code, texts::kSetOptionFailed);
}

void setLong(CURL* handle, CURLoption option, long value)
{
    checkOption(curl_easy_setopt(handle, option, value));
}

void setOffset(CURL* handle, CURLoption option, curl_off_t value)
{
    checkOption(curl_easy_setopt(handle, option, value));
}

void setText(CURL* handle, CURLoption option, const std::string& value)
{
    checkOption(curl_easy_setopt(handle, option, value.c_str()));
}

void setPointer(CURL* handle, CURLoption option, void* value)
{
    checkOption(curl_easy_setopt(handle, option, value));
}

} // namespace wexa::detail
