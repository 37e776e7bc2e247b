// The update library's side of the agent's update calls (see
// update_module/IUpdateModule.h): it turns standard types into the update
// code's foundation objects and back, and every failure into a Failure.

#include <update_module/IUpdateModule.h>

#include <mutex>

#include <update/ChannelTrust.h>
#include <update/HttpConnection.h>
#include <update/ProxyCredentials.h>
#include <update/UpdateReport.h>
#include <update/ZorbUpdate.h>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/util/IKQLog.h>
#include <kqfoundation/util/KQLog.h>

namespace talvo_kta::updatemodule {

namespace {

using kqfoundation::base::AutoReleasePoolScope;
using kqfoundation::base::KQException;
using kqfoundation::util::IKQLog;
using kqfoundation::util::KQLog;

// Copies the bytes with their explicit size, so the length comes from the std::string and not from
// a terminating NUL.
IKQString* Text(const std::string& text)
{
    return IKQString::UTF8String(text.data(), text.size());
}

// An absent value becomes a null string, not an empty one, so the update code can tell "no value"
// from "empty value".
IKQString* Text(const std::optional<std::string>& text)
{
    return text ? Text(*text) : nullptr;
}

// The inverse of Text: a null string becomes nullopt. This keeps "no ETag" and an empty ETag
// distinct on the agent's side.
std::optional<std::string> Utf8(IKQString* text)
{
    if (!text)
        return std::nullopt;
    return std::string(text->UTF8String());
}

// Runs `body`, which fills `answer`; a failure is reported in it instead.
template<class Answer, class Body> Answer Guarded(Body body)
{
    // Starts as Kind::None, so a body that returns normally reports no failure. Whatever the body
    // filled in before throwing stays in the answer.
    Answer answer;
    try {
        // The pool lives inside the try, so objects the body autoreleased are released before
        // Guarded returns, also when the body throws.
        AutoReleasePoolScope pool;
        body(answer);
    } catch (const KQException& error) {
        answer.failure.kind = Failure::Kind::Foundation;
        answer.failure.message = error.UTF8What();
    } catch (...) {
        // Only standard types may cross to the agent, so a non-foundation exception leaves an
        // empty message and only the kind says what happened.
        answer.failure.kind = Failure::Kind::Other;
    }
    return answer;
}

class UpdateModule final : public IUpdateModule {
public:
    // The log is set up first, so lines written while the proxy and trust settings are configured
    // already go to the agent's file. The map only gets the options the agent actually had, so an
    // absent option stays absent instead of becoming "".
    explicit UpdateModule(const Settings& settings)
    {
        AutoReleasePoolScope pool;
        if (!settings.logFile.empty())
            KQLog::SetDefault(IKQLog::FileLog(Text(settings.logFile), true));
        KQLog::Default()->SetLogLevel(static_cast<IKQLog::Level>(settings.logLevel));
        IKQMutableMap* properties = IKQMutableMap::Map();
        if (settings.proxyUsername)
            properties->Set(KQSTR("proxyusername"), Text(settings.proxyUsername));
        if (settings.proxyPassword)
            properties->Set(KQSTR("proxypassword"), Text(settings.proxyPassword));
        if (settings.updatePublicKeys)
            properties->Set(KQSTR("updatepublickeys"), Text(settings.updatePublicKeys));
        ProxyCredentials::Configure(properties);
        ChannelTrust::Configure(properties);
    }

    void SetProxyCredentials(const std::string& username, const std::string& password) override
    {
        AutoReleasePoolScope pool;
        ProxyCredentials::Set(Text(username), Text(password));
    }

    HeadAnswer Head(const std::string& url) override
    {
        return Guarded<HeadAnswer>([&](HeadAnswer& answer) {
            IKQMutableMap* headers = IKQMutableMap::Map();
            answer.status = IHttpConnection::ForURL(Text(url))->ExecuteHead(headers);
            // The header map is read under the lower-case key "etag". A missing header, or a value
            // that is not a string, gives nullopt.
            answer.etag = Utf8(dynamic_cast<IKQString*>(headers->Get(KQSTR("etag"))));
        });
    }

    PassAnswer CheckForUpdates(const std::optional<std::string>& oldETag, const std::string& url) override
    {
        return Guarded<PassAnswer>([&](PassAnswer& answer) {
            answer.etag = Utf8(IZorbUpdate::ZorbUpdate()->CheckForUpdates(Text(oldETag), Text(url)));
            // Read after the pass, so the summary describes the pass that just ran.
            answer.summary = Utf8(UpdateReport::Summary());
        });
    }
};

}

}

extern "C" __attribute__((visibility("default"))) talvo_kta::updatemodule::IUpdateModule* ostrel_update_module(
    int version, const talvo_kta::updatemodule::Settings& settings, std::string& failure)
{
    using namespace talvo_kta::updatemodule;
    if (version != kInterfaceVersion) {
        failure = "the update library speaks interface " + std::to_string(kInterfaceVersion) + ", the agent "
            + std::to_string(version);
        return nullptr;
    }
    // The mutex makes concurrent first calls build a single module. The version check comes before
    // the lock, so a mismatched agent never creates one.
    static std::mutex s_mutex;
    static IUpdateModule* s_module = nullptr;
    std::lock_guard lock(s_mutex);
    if (s_module)
        return s_module;
    try {
        // If construction throws, s_module stays null, so the function returns null with `failure`
        // set, and a later call tries again. The module is never deleted; IUpdateModule's
        // protected destructor keeps the agent from deleting it.
        s_module = new UpdateModule(settings);
    } catch (const kqfoundation::base::KQException& error) {
        failure = error.UTF8What();
    } catch (...) {
        failure = "the update library could not be set up";
    }
    return s_module;
}
