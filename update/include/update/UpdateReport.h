#pragma once
// What the last update pass did, in words for the host: what was installed
// where, what failed and why, how long it took. Passes run one at a time on
// the main thread; the lock only guards readers on other threads.

#include <update/HttpTypes.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace talvo_kta {

class UpdateReport {
public:
    // Forgets the previous pass and starts the clock.
    static void Begin();
    // Each installed or failed item also gets an INFO line in the log.
    static void Installed(const std::string& what, const std::string& where);
    static void Failed(const std::string& why);
    // Something worth knowing that is neither (a redirected manifest).
    static void Note(const std::string& what);
    // One line: "installed …; failed: …; <notes>; took N ms", "nothing newer
    // to install; took N ms" (autoreleased).
    static IKQString* Summary();
    // The words for a failure caught as `failure`: a transfer's account when
    // there is one, else the exception's text.
    static std::string Describe(const std::exception_ptr& failure);
    static bool AnythingFailed();

    UpdateReport() = delete;
};

}
