#pragma once
// A Unix-domain socket address kept whole, without exposing the OS's type.

#include <kqfoundation/Forward.h>

namespace kqfoundation::io {

struct SocketAddress {
    alignas(8) unsigned char storage[128] = {};
    unsigned length = 0;

    const void* Data() const { return storage; }
    void* Data() { return storage; }
    // The path as a string (autoreleased).
    data::IKQString* Path() const;
};

// All bytes zero, the Unix family, the name as UTF-8 in the path field. A name
// whose UTF-8 form and terminator do not fit the path field throws
// IKQException "Invalid Unix Socket name: %@".
SocketAddress MakeAddress(data::IKQString* name);

}
