#pragma once

#include "wexa/Forward.h"

#include <map>
#include <string>
#include <string_view>

namespace wexa {

// Keeps ASCII letters, digits and "-_.~"; every other byte becomes "%XX"
// (upper-case hexadecimal).
std::string uriEncode(std::string_view text);

// Joins name=value pairs with "&" in ascending name order, both sides
// URI-encoded, skipping null and multipart parameters. The encoded and the
// null parameters are removed from `params`, so only multipart ones remain.
std::string encodeParameters(std::map<std::string, Parameter*>& params);

} // namespace wexa
