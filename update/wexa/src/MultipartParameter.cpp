/*
 * Keeps a multipart field's value and content type, both moved in.
 */
#include "wexa/MultipartParameter.h"

#include <utility>

namespace wexa {

MultipartParameter::MultipartParameter(std::string value, std::string contentType)
    : m_value(std::move(value))
    , m_contentType(std::move(contentType))
{
}

} // namespace wexa
