#pragma once

#include "wexa/HttpException.h"

#include <string>

namespace wexa {

// A URL, parameter, header or response body that is not valid UTF-8.
class EncodingException : public HttpException {
public:
    explicit EncodingException(const std::string& message);
};

} // namespace wexa
