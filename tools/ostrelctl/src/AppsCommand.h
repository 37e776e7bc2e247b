#pragma once

#include "Command.h"

namespace ostrelctl {

// "apps": asks the agent's application bridge which applications exist,
// where one is, whether it is installed or running, and launches one.
Command appsCommand();

} // namespace ostrelctl
