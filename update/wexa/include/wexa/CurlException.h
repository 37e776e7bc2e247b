#pragma once

#include "wexa/HttpException.h"

#include <string>

namespace wexa {

// A transfer that libcurl reported as failed. The message is the given text
// followed by " #" and libcurl's result code in decimal.
class CurlException : public HttpException {
public:
    CurlException(int curlCode, const std::string& message);

    // libcurl's CURLcode of the failure.
    int getCode() const noexcept { return m_code; }

private:
    int m_code;
};

} // namespace wexa
