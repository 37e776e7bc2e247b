#include "../SocketActivation.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/util/KQLog.h>

namespace talvo_kta::platform {

using namespace kqfoundation;

io::IKQPipeServer* TakeActivatedControlSocket(data::IKQString* path)
{
    int count = sd_listen_fds(1);
    if (count == 0)
        return nullptr;
    if (count < 0) {
        util::KQLog::Log(util::IKQLog::WARN, "Sockets passed by the service manager are unusable (error %d)", -count);
        return nullptr;
    }
    // One socket, listening on the control pipe's path: anything else is a
    // unit that does not match this agent, whose clients would never find it.
    if (count == 1 && sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, path->UTF8String(), 0) > 0) {
        util::KQLog::Info("Serving the control pipe %@ passed by the service manager", path);
        return io::IKQPipeServer::AdoptedServer(SD_LISTEN_FDS_START, path);
    }
    // Its clients wait on that socket for nothing: worth an error line.
    util::KQLog::Log(util::IKQLog::ERROR,
        "The service manager passed %d socket(s), not one listening on %@: the agent makes its own", count, path);
    return nullptr;
}

}
