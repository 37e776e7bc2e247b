/*
 * Base of the library's exceptions: a std::runtime_error holding the message.
 */
#include "wexa/HttpException.h"

namespace wexa {

HttpException::HttpException(const std::string& message)
    : std::runtime_error(message)
{
}

} // namespace wexa
