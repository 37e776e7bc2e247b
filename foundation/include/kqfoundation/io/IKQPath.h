#pragma once
// Operations on path strings. Results are autoreleased; null arguments
// throw KQNullPtr.

#include <kqfoundation/Forward.h>

namespace kqfoundation::io {

class IKQPath {
public:
    // `b` when `a` is empty or `b` is absolute; else `a` and `b` with one '/'
    // between them (none added when `a` ends with '/').
    static data::IKQString* Concat(data::IKQString* a, data::IKQString* b);
    // The part before the last '/', trailing ones ignored: "/usr/lib/" gives
    // "/usr", "/usr" gives "/", "name" gives "".
    static data::IKQString* Directory(data::IKQString* path);
    // The part after the last '/', trailing ones ignored: "/usr/lib/" gives "lib".
    static data::IKQString* Filename(data::IKQString* path);
    // The canonical path (links resolved); for a path that does not exist,
    // the working directory joined with it. Other failures throw
    // "realpath('%s') failed".
    static data::IKQString* AbsolutePath(data::IKQString* path);
};

}
