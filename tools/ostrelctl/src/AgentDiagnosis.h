#pragma once
// Words a failure of the agent commands by what can be told from outside:
// whether anybody answers on the control pipe, and whether the agent program
// is where the client library would start it from.

#include <string>

namespace ostrelctl {

// Empty when a call may go ahead: the agent answers, or its program is there
// to be started. Else why the agent cannot be started, naming the path tried.
std::string agentStartProblem();

// Why a call through the client library failed: "the agent cannot be
// reached" when nobody answers on the control pipe (and why it could not be
// started when its program is missing), else "the call did not complete".
std::string failedCallReason();

} // namespace ostrelctl
