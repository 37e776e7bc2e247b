#pragma once
// The messaging layer's values as JSON text, for scripts: maps become
// objects with their keys in sorted order (so output is stable), lists
// arrays, numbers and booleans themselves, strings escaped.

#include <string>

#include <kqfoundation/base/IKQType.h>

namespace ostrelctl {

std::string toJson(kqfoundation::IKQType* value);

} // namespace ostrelctl
