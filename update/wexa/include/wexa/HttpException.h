#pragma once

#include <stdexcept>
#include <string>

namespace wexa {

// Base of every error the library raises: misconfigured requests, refused
// requests, failed transfers and responses that callers asked to be fatal.
class HttpException : public std::runtime_error {
public:
    explicit HttpException(const std::string& message);
};

} // namespace wexa
