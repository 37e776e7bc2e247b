#pragma once
// Named notifications between processes of any user, such as the installer
// telling a running agent to quit. Posting reaches every current observer of
// the name; with none, nothing happens.

#include <functional>
#include <thread>

#include <kqfoundation/base/Ref.h>

namespace kqfoundation::system {

class KQNotificationObserver final : public IKQType {
public:
    using Callback = std::function<void()>;

    // Observes `name` until destroyed; `callback` runs on the observer's own
    // thread once per delivery (posts that arrive together may be delivered
    // once). Failures to set up throw the POSIX error classes. Owned.
    static KQNotificationObserver* Create(data::IKQString* name, Callback callback);
    // Stops and joins the observer's thread.
    ~KQNotificationObserver() override;

    data::IKQString* Name() const { return m_name.Get(); }

private:
    KQNotificationObserver(data::IKQString* name, int socket, int stopEvent, Callback callback);
    void Observe();

    Ref<data::IKQString> m_name;
    int m_socket;
    int m_stopEvent;
    Callback m_callback;
    std::thread m_thread;
};

class KQNotification {
public:
    // Returns the number of observers reached.
    static int Post(data::IKQString* name);
};

}
