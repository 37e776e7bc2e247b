#pragma once

#include "Command.h"

namespace ostrelctl {

// "channel make" writes a folder's update manifest; "channel verify" checks a
// published one's signature as the agent would.
Command channelCommand();

} // namespace ostrelctl
