#include "../SocketActivation.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/util/KQLog.h>

namespace talvo_kta::platform {

using namespace kqfoundation;

namespace {

// The two calls of the service manager's library, which is loaded only when
// the service manager started us: an agent started on demand maps none of it.
struct Daemon {
    decltype(&::sd_listen_fds) listenFds = nullptr;
    decltype(&::sd_is_socket_unix) isSocketUnix = nullptr;
};

bool LoadDaemon(Daemon& daemon)
{
    // Loaded for good: one small library, once per process at most.
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        util::KQLog::Log(util::IKQLog::ERROR, "Sockets passed by the service manager cannot be taken: %s",
            reason ? reason : "unknown error");
        return false;
    }
    daemon.listenFds = reinterpret_cast<decltype(daemon.listenFds)>(::dlsym(library, "sd_listen_fds"));
    daemon.isSocketUnix = reinterpret_cast<decltype(daemon.isSocketUnix)>(::dlsym(library, "sd_is_socket_unix"));
    if (daemon.listenFds && daemon.isSocketUnix)
        return true;
    util::KQLog::Log(util::IKQLog::ERROR, "Sockets passed by the service manager cannot be taken: libsystemd.so.0 "
                                          "lacks sd_listen_fds or sd_is_socket_unix");
    return false;
}

}

io::IKQPipeServer* TakeActivatedControlSocket(data::IKQString* path)
{
    // Without LISTEN_PID nothing was passed (sd_listen_fds would say 0);
    // the names that may come alone are taken out all the same.
    if (!::getenv("LISTEN_PID")) {
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
        return nullptr;
    }
    Daemon daemon;
    if (!LoadDaemon(daemon)) {
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
        return nullptr;
    }
    int count = daemon.listenFds(1);
    if (count == 0)
        return nullptr;
    if (count < 0) {
        util::KQLog::Log(util::IKQLog::WARN, "Sockets passed by the service manager are unusable (error %d)", -count);
        return nullptr;
    }
    // One socket, listening on the control pipe's path: anything else is a
    // unit that does not match this agent, whose clients would never find it.
    if (count == 1 && daemon.isSocketUnix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, path->UTF8String(), 0) > 0) {
        util::KQLog::Info("Serving the control pipe %@ passed by the service manager", path);
        return io::IKQPipeServer::AdoptedServer(SD_LISTEN_FDS_START, path);
    }
    // Its clients wait on that socket for nothing: worth an error line.
    util::KQLog::Log(util::IKQLog::ERROR,
        "The service manager passed %d socket(s), not one listening on %@: the agent makes its own", count, path);
    return nullptr;
}

}
