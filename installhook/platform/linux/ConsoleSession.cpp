/*
 * Asks systemd-logind for seat0's active user; a negative return gives false.
 */
#include "../ConsoleSession.h"

#include <systemd/sd-login.h>

namespace installhook::platform {

bool ActiveSeatUser(uint32_t& uid)
{
    uid_t active = 0;
    if (sd_seat_get_active("seat0", nullptr, &active) < 0)
        return false;
    uid = static_cast<uint32_t>(active);
    return true;
}

}
