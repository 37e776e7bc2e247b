#pragma once

namespace installhook {

// Tells every running agent, of any user, to quit. Whether anyone listened,
// and whether posting worked at all, is not the installer's concern.
void PostQuitNotification();

}
