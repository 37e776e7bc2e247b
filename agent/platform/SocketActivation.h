#pragma once
// Socket activation: the user's service manager may make the control pipe's
// listening socket itself and start the agent on the first connection,
// passing the socket along. Started any other way, the agent makes its own.

#include <kqfoundation/Forward.h>

namespace kqfoundation::io {
class IKQPipeServer;
}

namespace talvo_kta::platform {

// The listening socket at `path` the service manager passed when it started
// the agent, as a server that leaves the socket and its file to the service
// manager (autoreleased). Null when the agent was started any other way, or
// when what was passed is not that socket (logged). Takes the passing
// variables out of the environment, so that children do not see them.
kqfoundation::io::IKQPipeServer* TakeActivatedControlSocket(kqfoundation::data::IKQString* path);

}
