#pragma once
// The messaging layer's values as JSON text, for scripts: maps become
// objects with their keys in sorted order (so output is stable), lists
// arrays, numbers and booleans themselves, strings escaped.

#include <string>

#include <kqfoundation/base/IKQType.h>

namespace ostrelctl {

std::string toJson(kqfoundation::IKQType* value);

// `text` as a JSON string: quoted, with quotes, backslashes and control
// characters escaped (bytes above 0x7f pass as they are, UTF-8 stays UTF-8).
std::string jsonString(const std::string& text);
// The same for a C string; "null" for a null pointer.
std::string jsonString(const char* text);

} // namespace ostrelctl
