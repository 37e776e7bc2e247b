/*
 * Converts strings between the library's string type and the C interface. Strings going out become
 * calloc'd, NUL-terminated UTF-8 buffers that the caller releases with free. Strings coming in are
 * built from UTF-8, and null maps to null both ways.
 */
#include "CStrings.h"

#include <cstdlib>
#include <cstring>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQMap.h>

namespace merx::servicemgr::library {

using namespace kqfoundation;

char* CopyToC(data::IKQString* string)
{
    if (!string)
        return nullptr;
    const char* text = string->UTF8String();
    std::size_t length = std::strlen(text);
    // calloc zeroes the extra byte, so copying `length` bytes leaves the copy terminated. A failed
    // allocation throws instead of returning null.
    auto* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (!copy)
        base::KQOutOfMemory::Throw();
    std::memcpy(copy, text, length);
    return copy;
}

char* CopyEntryToC(data::IKQMap* map, const char* key)
{
    IKQType* value = map->Get(KQStringLiteral(key));
    if (!value)
        return nullptr;
    auto* string = dynamic_cast<data::IKQString*>(value);
    if (!string)
        base::KQBadCast::Throw(typeid(data::IKQString), value);
    return CopyToC(string);
}

data::IKQString* FromC(const char* text)
{
    return text ? data::IKQString::UTF8String(text) : nullptr;
}

}
