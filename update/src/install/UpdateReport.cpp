#include <talvo_kta/UpdateReport.h>

namespace talvo_kta {

namespace {

struct Pass {
    std::mutex lock;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::vector<std::string> installed;
    std::vector<std::string> failures;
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
}

void UpdateReport::Installed(const std::string& what, const std::string& where)
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    pass.installed.push_back(what + " in " + where);
}

void UpdateReport::Failed(const std::string& why)
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    pass.failures.push_back(why);
}

bool UpdateReport::AnythingFailed()
{
    Pass& pass = CurrentPass();
    std::lock_guard<std::mutex> hold(pass.lock);
    return !pass.failures.empty();
}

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
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pass.started);
    text += "; took " + std::to_string(took.count()) + " ms";
    return IKQString::UTF8String(text.data(), text.size());
}

}
