/*
 * Wraps an optional string: an empty optional is a null parameter and reads back as an empty
 * string.
 */
#include "wexa/StringParameter.h"

#include <utility>

namespace wexa {

StringParameter::StringParameter(std::optional<std::string> value)
    : m_value(std::move(value))
{
}

bool StringParameter::isNull() const
{
    return !m_value.has_value();
}

std::string StringParameter::getStringValue() const
{
    return m_value.value_or(std::string());
}

} // namespace wexa
