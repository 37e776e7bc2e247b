/*
 * Checks that text is built from UTF-8 lead bytes, each followed by the right number of 10xxxxxx
 * continuation bytes. check throws EncodingException naming the label and quoting the value when
 * that fails.
 */
#include "wexa/UTF8Validator.h"

#include "ErrorTexts.h"
#include "wexa/EncodingException.h"

namespace wexa {

bool UTF8Validator::isValid(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t continuationBytes;
        // For example, 0xE2 & 0xF0 gives 0xE0, so a 0xE2 lead needs two continuation bytes.
        if ((lead & 0x80) == 0x00)
            continuationBytes = 0;
        else if ((lead & 0xE0) == 0xC0)
            continuationBytes = 1;
        else if ((lead & 0xF0) == 0xE0)
            continuationBytes = 2;
        else if ((lead & 0xF8) == 0xF0)
            continuationBytes = 3;
        else
            return false;
        // Truncation: a two-byte lead as the last byte leaves 1 byte, and 1 >= 1 rejects it.
        if (continuationBytes >= text.size() - index)
            return false;
        for (std::size_t i = 1; i <= continuationBytes; ++i) {
            if ((static_cast<unsigned char>(text[index + i]) & 0xC0) != 0x80)
                return false;
        }
        index += continuationBytes + 1;
    }
    return true;
}

void UTF8Validator::check(const std::string& value, const std::string& label)
{
    if (!isValid(value))
        throw EncodingException(texts::kNonUtf8Prefix + label + ": [" + value + "]");
}

} // namespace wexa
