#pragma once
// The proxy user name and password of the process, for proxies that ask for
// credentials (407) and whose address carries none. Set by the identity
// call "merx.zamsetproxycredentials" or from the configuration; read by
// every lookup. All operations may be called from any thread.

#include <update/HttpTypes.h>

namespace talvo_kta {

class ProxyCredentials {
public:
    // Keeps immutable copies; a null or empty user name clears both.
    static void Set(IKQString* username, IKQString* password);
    static void Clear();
    // Reads "proxyusername" and "proxypassword" (strings) from a map such
    // as the configuration's system properties; does nothing when the user
    // name is absent. Other types throw KQBadCast.
    static void Configure(IKQMap* properties);

    // Both null when none are set (autoreleased).
    static IKQString* Username();
    static IKQString* Password();

    ProxyCredentials() = delete;
};

}
