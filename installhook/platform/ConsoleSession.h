#pragma once

#include <cstdint>

namespace installhook::platform {

// The user of the active session on seat0, as the login manager knows it;
// false when no session is active there or no login manager runs.
bool ActiveSeatUser(uint32_t& uid);

}
