/*
 * Watches the running program's file through one inotify descriptor, with watches on the file and
 * on its folder. A thread polls that descriptor together with an eventfd used to stop it. Each
 * batch of events is drained, then ExecutableChange compares the path with /proc/self/exe. The
 * callback runs on the first nonempty answer and the thread then ends. The destructor signals the
 * eventfd, joins, then closes both descriptors.
 */
#include "../ExecutableWatch.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo_kta::platform {

namespace {

// Names created, removed or renamed in the folder; the folder itself moved
// or removed; the file unlinked (its link count changes) or moved.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

std::string FolderOf(const std::string& path)
{
    // "prog" gives ".", "/prog" gives "/", and "/opt/a/prog" gives "/opt/a".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}

std::string ExecutableChange(const std::string& path)
{
    struct stat running;
    // The kernel's link reaches the running program even once its name is gone.
    if (stat("/proc/self/exe", &running) != 0)
        return {};
    struct stat named;
    if (stat(path.c_str(), &named) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "removed" : std::string();
    if (named.st_dev != running.st_dev || named.st_ino != running.st_ino)
        return "replaced";
    return {};
}

std::unique_ptr<ExecutableWatch> ExecutableWatch::Start(const std::string& path, Callback onChange)
{
    int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0)
        return nullptr;
    // Either watch is enough; Start fails only when neither can be added.
    bool watching = inotify_add_watch(inotify, FolderOf(path).c_str(), kFolderEvents) >= 0;
    watching = inotify_add_watch(inotify, path.c_str(), kFileEvents) >= 0 || watching;
    // No eventfd is made when neither watch was added. stopEvent -1 then takes the same cleanup
    // path as a failed eventfd.
    int stopEvent = watching ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (stopEvent < 0) {
        close(inotify);
        return nullptr;
    }
    return std::unique_ptr<ExecutableWatch>(new ExecutableWatch(path, inotify, stopEvent, std::move(onChange)));
}

ExecutableWatch::ExecutableWatch(std::string path, int inotify, int stopEvent, Callback onChange)
    : m_path(std::move(path))
    , m_inotify(inotify)
    , m_stopEvent(stopEvent)
    , m_onChange(std::move(onChange))
    , m_thread([this] { Watch(); })
{
}

ExecutableWatch::~ExecutableWatch()
{
    uint64_t one = 1;
    // Retried on EINTR. The write makes the eventfd readable, which wakes poll in Watch.
    while (write(m_stopEvent, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    close(m_inotify);
    close(m_stopEvent);
}

void ExecutableWatch::Watch()
{
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd waits[2] = { { m_inotify, POLLIN, 0 }, { m_stopEvent, POLLIN, 0 } };
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request wins over pending inotify events.
        if (waits[1].revents != 0)
            return;
        // An error on the inotify descriptor ends the watch without calling back.
        if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        // Only that something happened matters; the comparison says what.
        while (read(m_inotify, events, sizeof events) > 0) {
        }
        std::string why = ExecutableChange(m_path);
        if (!why.empty()) {
            m_onChange(why);
            return;
        }
    }
}

}
