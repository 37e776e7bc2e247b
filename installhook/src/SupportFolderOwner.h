#pragma once
// After an install or reinstall: the agent's per-user support folder
// (<application data>/Talvo/Ostrel4) goes back to the user at the console,
// since files the installer (root) made there would otherwise be root's.

#include "HookCall.h"

namespace installhook {

// Logs every step and failure; throws nothing.
void HandOverSupportFolder(const HookCall& call);

// The user logged in at the console: the active session on seat0, else the
// user who ran the installer through sudo ($SUDO_UID). False when neither.
bool ConsoleUser(const HookCall& call, uint32_t& uid);

}
