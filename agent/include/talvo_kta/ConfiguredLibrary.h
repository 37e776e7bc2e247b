#pragma once
// Where a library the agent loads at run time lives, by one rule for all of
// them (application controller, identity library, update library).

#include <talvo_kta/Foundation.h>

namespace talvo_kta {

// The path in the environment variable `environmentVariable` (empty or
// "none": no library); else the string system property `property` of the
// start-up options, relative paths below the install folder (empty: no
// library); else `defaultPath` (null: no library), likewise relative. Null
// when there is no library to load (autoreleased).
IKQString* ConfiguredLibraryPath(const char* environmentVariable, const char* property,
    const char* defaultPath = nullptr);

}
