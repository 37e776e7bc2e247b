#pragma once

#include <string>

namespace wexa {

// Keeps libcurl easy handles between requests so that their connections to
// a server can be reused. Handles are plain CURL* values (void*).
class CurlConnectionPool {
public:
    virtual ~CurlConnectionPool() = default;

    // A handle ready for a request to `key` (reset to default options), owned
    // by the caller until it is released or destroyed. Throws HttpException
    // when libcurl cannot make one.
    virtual void* obtainConnection(const std::string& key) = 0;
    // Gives the handle back for reuse under `key`.
    virtual void releaseConnection(void* handle, const std::string& key) = 0;
    // Cleans the handle up; used after a failed transfer.
    virtual void destroyConnection(void* handle) noexcept = 0;
};

} // namespace wexa
