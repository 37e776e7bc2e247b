#pragma once
// What the last update pass did, in words for the host: what was installed
// where, what failed and why, how long it took. Passes run one at a time on
// the main thread; the lock only guards readers on other threads.

#include <talvo_kta/HttpTypes.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace talvo_kta {

class UpdateReport {
public:
    // Forgets the previous pass and starts the clock.
    static void Begin();
    static void Installed(const std::string& what, const std::string& where);
    static void Failed(const std::string& why);
    // One line: "installed …; failed: …; took N ms", "nothing newer to
    // install; took N ms" (autoreleased).
    static IKQString* Summary();
    static bool AnythingFailed();

    UpdateReport() = delete;
};

}
