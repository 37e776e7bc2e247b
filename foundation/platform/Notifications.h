#pragma once
// System-wide named notifications: an observer binds an abstract-namespace
// Unix datagram socket "kqnotify/<name>/<pid>"; posting finds the bound ones
// in /proc/net/unix and sends each a datagram. Nothing is left on disk, any
// process may post, and a missing observer is no error.

#include "SysResult.h"

namespace kqfoundation::platform {

// A bound, close-on-exec datagram socket observing `name`.
SysResult<int> OpenNotificationSocket(const char* name);
// An eventfd that stops a waiting observer once signalled.
SysResult<int> OpenStopEvent();
void SignalStopEvent(int stopEvent);
// Blocks until a notification arrives (true; pending datagrams are consumed)
// or the stop event is signalled (false).
bool WaitForNotification(int socket, int stopEvent);
// Sends one datagram to every observer of `name`; returns how many it reached.
int PostNotification(const char* name);
void CloseDescriptorQuietly(int descriptor);

}
