#pragma once

#include "Command.h"

namespace ostrelctl {

// "status": asks a running agent how it is ("ostrel.status" on the control
// pipe). Never starts an agent: one that is not running says so.
Command statusCommand();

} // namespace ostrelctl
