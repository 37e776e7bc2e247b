#pragma once

#include "Command.h"

namespace ostrelctl {

// "zam": the identity calls (connect, token, accounts, disconnect,
// proxy-credentials) through the client library.
Command zamCommand();

} // namespace ostrelctl
