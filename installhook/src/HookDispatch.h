#pragma once
// The dispatch table: which message and which action belong to each mode of
// installation and each moment of it.

#include "HookCall.h"

namespace installhook {

// Checks the mode, then the entry, logs the handler's message and runs its
// action. Returns 0, 3 (unsupported mode) or 4 (unsupported entry). Actions
// report their own failures through the log and throw nothing.
int Dispatch(const HookCall& call);

}
