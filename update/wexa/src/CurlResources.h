#pragma once

#include "wexa/CurlConnectionPool.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace wexa::detail {

struct HeaderListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// Appends one "Name: value" line; throws std::bad_alloc when libcurl cannot.
void appendHeader(HeaderList& list, const std::string& line);

struct MimeFree {
    void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
// A multipart form. It refers to the easy handle it was made for, so it must
// be freed while that handle is alive.
using MimeForm = std::unique_ptr<curl_mime, MimeFree>;

// An easy handle on loan from a pool for one transfer. Unless it is handed
// back with releaseToPool(), it is destroyed: a handle whose transfer failed
// may hold a broken connection.
class PooledHandle {
public:
    PooledHandle(CurlConnectionPool& pool, std::string key);
    ~PooledHandle();

    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;

    CURL* get() const { return m_handle; }
    void releaseToPool();

private:
    CurlConnectionPool& m_pool;
    std::string m_key;
    CURL* m_handle;
};

// Throws CurlException for a failed curl_easy_setopt.
void checkOption(CURLcode code);

// curl_easy_setopt with its result checked (CurlException on failure).
void setLong(CURL* handle, CURLoption option, long value);
void setOffset(CURL* handle, CURLoption option, curl_off_t value);
void setText(CURL* handle, CURLoption option, const std::string& value);
void setPointer(CURL* handle, CURLoption option, void* value);

template <typename Function>
void setFunction(CURL* handle, CURLoption option, Function* function)
{
    checkOption(curl_easy_setopt(handle, option, function));
}

} // namespace wexa::detail
