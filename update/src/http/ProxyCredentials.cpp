#include <update/ProxyCredentials.h>

#include <mutex>

namespace talvo_kta {

namespace {

struct Store {
    std::mutex mutex;
    Ref<IKQString> username;
    Ref<IKQString> password;
};

// Never destroyed: lookups on other threads may still read it while the
// process exits.
Store& TheStore()
{
    static Store* s_store = new Store();
    return *s_store;
}

// Both references leave the lock retained and are handed to the caller's pool.
IKQString* Read(Ref<IKQString> Store::*field)
{
    Store& store = TheStore();
    Ref<IKQString> value;
    {
        std::lock_guard lock(store.mutex);
        value = store.*field;
    }
    return value.AutoRelease();
}

template<class T> T* OptionalEntry(IKQMap* map, IKQString* key)
{
    IKQType* value = map->Get(key);
    if (!value)
        return nullptr;
    auto* typed = dynamic_cast<T*>(value);
    if (!typed)
        kqfoundation::base::KQBadCast::Throw(typeid(T), value);
    return typed;
}

}

void ProxyCredentials::Set(IKQString* username, IKQString* password)
{
    Ref<IKQString> user = username && !username->IsEmpty() ? AdoptRef(username->Copy()) : nullptr;
    Ref<IKQString> secret = user && password ? AdoptRef(password->Copy()) : nullptr;
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.username.Swap(user);
    store.password.Swap(secret);
    // The old values are released here, still under the lock: only strings.
}

void ProxyCredentials::Clear()
{
    Set(nullptr, nullptr);
}

void ProxyCredentials::Configure(IKQMap* properties)
{
    kqfoundation::base::KQAssert::CheckNotNull(properties);
    IKQString* username = OptionalEntry<IKQString>(properties, KQSTR("proxyusername"));
    IKQString* password = OptionalEntry<IKQString>(properties, KQSTR("proxypassword"));
    if (username)
        Set(username, password ? password : KQSTR(""));
}

IKQString* ProxyCredentials::Username()
{
    return Read(&Store::username);
}

IKQString* ProxyCredentials::Password()
{
    return Read(&Store::password);
}

}
