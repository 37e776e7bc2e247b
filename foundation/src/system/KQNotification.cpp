/*
 * Watches for and posts process-wide named notifications through the platform layer. Create opens
 * a notification socket for the name and a stop event, then builds an observer whose constructor
 * starts a thread running Observe, which calls the callback once per notification received.
 * Destruction signals the stop event, joins that thread and only then closes both descriptors, so
 * the thread is never left waiting on a closed descriptor. Post sends a notification by name and
 * returns the platform's result.
 */
#include <kqfoundation/system/KQNotification.h>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/KQProtector.h>
#include <kqfoundation/system/PosixError.h>

#include "../../platform/Notifications.h"

namespace kqfoundation::system {

KQNotificationObserver* KQNotificationObserver::Create(data::IKQString* name, Callback callback)
{
    base::KQAssert::CheckNotNull(name);
    base::AutoReleasePoolScope pool;
    auto socket = platform::OpenNotificationSocket(name->UTF8String());
    if (!socket.ok())
        PosixError::Throw(socket.call, socket.error);
    auto stopEvent = platform::OpenStopEvent();
    if (!stopEvent.ok()) {
        // The socket is already open, so it is closed here before throwing, since no observer
        // exists yet to own it.
        platform::CloseDescriptorQuietly(socket.value);
        PosixError::Throw(stopEvent.call, stopEvent.error);
    }
    return new KQNotificationObserver(name, socket.value, stopEvent.value, std::move(callback));
}

KQNotificationObserver::KQNotificationObserver(data::IKQString* name, int socket, int stopEvent, Callback callback)
    : m_name(AdoptRef(name->Copy()))
    , m_socket(socket)
    , m_stopEvent(stopEvent)
    , m_callback(std::move(callback))
    , m_thread([this] { Observe(); })
{
}

KQNotificationObserver::~KQNotificationObserver()
{
    // Signalled before the join so the observing thread's wait returns false and its loop ends;
    // joining first would block forever.
    platform::SignalStopEvent(m_stopEvent);
    if (m_thread.joinable())
        m_thread.join();
    platform::CloseDescriptorQuietly(m_socket);
    platform::CloseDescriptorQuietly(m_stopEvent);
}

void KQNotificationObserver::Observe()
{
    while (platform::WaitForNotification(m_socket, m_stopEvent)) {
        // Each callback runs inside its own autorelease pool scope, so objects it autoreleases are
        // freed per notification rather than piling up for the life of the thread.
        KQ_PROTECT({
            base::AutoReleasePoolScope pool;
            m_callback();
        });
    }
}

int KQNotification::Post(data::IKQString* name)
{
    base::KQAssert::CheckNotNull(name);
    base::AutoReleasePoolScope pool;
    return platform::PostNotification(name->UTF8String());
}

}
