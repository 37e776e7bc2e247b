#pragma once

#include <string>
#include <string_view>

namespace wexa {

// Structural UTF-8 check: lead bytes and continuation bytes only. Over-long
// forms and surrogate code points are not looked for.
class UTF8Validator {
public:
    static bool isValid(std::string_view text);
    // Throws EncodingException "Non-UTF8 value encountered in <label>: [<value>]".
    static void check(const std::string& value, const std::string& label);
};

} // namespace wexa
