#pragma once

#include "Command.h"

namespace ostrelctl {

// Commands that talk to the agent, through the client library like any host
// application: "ping", "send", "listen" and "check-updates".
Command pingCommand();
Command sendCommand();
Command listenCommand();
Command checkUpdatesCommand();

} // namespace ostrelctl
