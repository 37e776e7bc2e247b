/*
 * Collects what one update pass installed, what failed and any notes into a single process-wide
 * record guarded by one mutex, and renders it as one line. Begin clears the record and restarts
 * the clock; Installed, Failed and Note append to it; AnythingFailed and Summary read it.
 */
#include <update/UpdateReport.h>

#include "http/TransferFailure.h"

#include <kqfoundation/util/KQLog.h>

namespace talvo_kta {

namespace {

// started is set at construction and again by Begin, so Summary's duration counts from the latest
// Begin.
struct Pass {
    std::mutex lock;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::vector<std::string> installed;
    std::vector<std::string> failures;
    std::vector<std::string> notes;
};

Pass& CurrentPass()
{
    static Pass* pass = new Pass();  // never destroyed: read while exiting
    return *pass;
}

}

void UpdateReport::Begin()
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    pass.started = std::chrono::steady_clock::now();
    pass.installed.clear();
    pass.failures.clear();
    pass.notes.clear();
}

void UpdateReport::Installed(const std::string& what, const std::string& where)
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    pass.installed.push_back(what + " in " + where);
    kqfoundation::util::KQLog::Info("Update: installed %s in %s", what.c_str(), where.c_str());
}

void UpdateReport::Failed(const std::string& why)
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    pass.failures.push_back(why);
    kqfoundation::util::KQLog::Info("Update: failed: %s", why.c_str());
}

void UpdateReport::Note(const std::string& what)
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    pass.notes.push_back(what);
}

// Turns a captured exception back into words. Handlers are tried in the order written, and
// anything they do not match becomes "unknown failure".
std::string UpdateReport::Describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransferFailure& error) {
        return error.Words();
    } catch (const kqfoundation::base::KQException& error) {
        return error.What()->UTF8String();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

bool UpdateReport::AnythingFailed()
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    return !pass.failures.empty();
}

// Example: one install "Kestrum 2.1 in /d", no failures and the note "n" give "installed Kestrum
// 2.1 in /d; n; took 5 ms". With nothing installed or failed, the text starts "nothing newer to
// install".
IKQString* UpdateReport::Summary()
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    std::string text;
    auto join = [](const std::vector<std::string>& parts) {
        std::string joined;
        for (const auto& part : parts)
            joined += (joined.empty() ? "" : "; ") + part;
        return joined;
    };
    if (!pass.installed.empty())
        text = "installed " + join(pass.installed);
    if (!pass.failures.empty())
        text += (text.empty() ? "" : "; ") + std::string("failed: ") + join(pass.failures);
    if (text.empty())
        text = "nothing newer to install";
    if (!pass.notes.empty())
        text += "; " + join(pass.notes);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pass.started);
    text += "; took " + std::to_string(took.count()) + " ms";
    return IKQString::UTF8String(text.data(), text.size());
}

}
