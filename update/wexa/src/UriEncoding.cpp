/*
 * Percent-encodes text and builds an ampersand-joined key=value string from a parameter map.
 * encodeParameters consumes what it handles: each non-multipart entry, null or not, is erased from
 * the map, so only multipart parameters remain for the caller.
 */
#include "wexa/UriEncoding.h"

#include "wexa/Parameter.h"

namespace wexa {

namespace {

bool isUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
        || byte == '-' || byte == '_' || byte == '.' || byte == '~';
}

} // namespace

std::string uriEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // Any other byte becomes three characters in upper-case hex, so a space (0x20) gives
            // "%20", not "+".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string encodeParameters(std::map<std::string, Parameter*>& params)
{
    std::string encoded;
    for (auto it = params.begin(); it != params.end();) {
        const Parameter* parameter = it->second;
        if (parameter && parameter->isMultipart()) {
            ++it;
            continue;
        }
        // Null parameters and null pointers add nothing to the output but are still erased below;
        // keys come out in the map's sorted order.
        if (parameter && !parameter->isNull()) {
            if (!encoded.empty())
                encoded.push_back('&');
            encoded += uriEncode(it->first);
            encoded.push_back('=');
            encoded += uriEncode(parameter->getStringValue());
        }
        it = params.erase(it);
    }
    return encoded;
}

} // namespace wexa
