/*
 * An HttpException that also keeps the libcurl result code and appends it to the message.
 */
#include "wexa/CurlException.h"

namespace wexa {

// For code 7 and message "curl_easy_perform failed", what() reads "curl_easy_perform failed #7".
CurlException::CurlException(int curlCode, const std::string& message)
    : HttpException(message + " #" + std::to_string(curlCode))
    , m_code(curlCode)
{
}

} // namespace wexa
