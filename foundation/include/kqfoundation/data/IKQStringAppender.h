#pragma once
// The sink of all formatting: builders, mutable strings and log lines.

#include <cstdarg>
#include <cstddef>

#include <kqfoundation/Forward.h>
#include <kqfoundation/util/KQRange.h>

namespace kqfoundation::data {

class IKQStringAppender {
public:
    virtual ~IKQStringAppender() = default;

    // Decodes the bytes with the encoding and appends them; "decode failed"
    // (KQIllegalArgument) when the bytes do not decode whole.
    virtual void Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding) = 0;
    // Each byte becomes one code unit.
    virtual void AppendAscii(const char* bytes, std::size_t size) = 0;
    virtual void Append(IKQString* string, util::KQRange range) = 0;
    virtual void Append(const unsigned short* units, std::size_t size) = 0;

    void Append(IKQString* string);
    void AppendAscii(const char* text);
    // printf-like formatting with "%@" (an object's description) and "%&" (its
    // class name). Throws KQIllegalArgument for a bad conversion; what was
    // appended before it stays.
    void AppendFormat(const char* format, ...);
    void AppendFormat(const char* format, va_list arguments);
};

}
