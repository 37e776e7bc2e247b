#pragma once
// Strings handed across the C interface: calloc'd UTF-8 copies the caller frees.

#include <kqfoundation/Forward.h>

namespace merx::servicemgr::library {

// A calloc'd copy of the string's UTF-8 form; null for null.
char* CopyToC(kqfoundation::data::IKQString* string);
// The string at `key` of `map` copied; null when absent. KQBadCast when it is no string.
char* CopyEntryToC(kqfoundation::data::IKQMap* map, const char* key);
// A string from a C argument (autoreleased); null for null.
kqfoundation::data::IKQString* FromC(const char* text);

}
