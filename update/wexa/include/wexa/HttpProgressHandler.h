#pragma once

#include <string>

namespace wexa {

// Hooks a caller may hand to a transfer. Both are called on the thread that
// performs the request; exceptions they throw abort the transfer and are
// raised again from perform().
class HttpProgressHandler {
public:
    virtual ~HttpProgressHandler() = default;

    // Asked once with the request URL before anything is sent; false refuses
    // the request (perform() then throws HttpException).
    virtual bool allowRequest(const std::string& url) = 0;

    // Called repeatedly while the transfer runs with the expected and the
    // transferred byte counts (0 while unknown). A non-zero result aborts the
    // transfer, which then fails with libcurl's "aborted by callback" code.
    virtual int onProgress(double downloadTotal, double downloaded, double uploadTotal, double uploaded) = 0;
};

} // namespace wexa
