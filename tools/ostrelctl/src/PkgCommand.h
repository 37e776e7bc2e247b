#pragma once

#include "Command.h"

namespace ostrelctl {

// "pkg list|extract|create|test": packages (ZIP archives) through the
// package library.
Command pkgCommand();

} // namespace ostrelctl
