/*
 * An HttpException that holds only a message and adds no state.
 */
#include "wexa/EncodingException.h"

namespace wexa {

EncodingException::EncodingException(const std::string& message)
    : HttpException(message)
{
}

} // namespace wexa
