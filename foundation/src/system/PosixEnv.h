/*
 * Declares the environment implementation as one final class overriding the IKQEnvironment
 * methods. It is built with the immortal tag and holds, besides its overrides, a monitor-key
 * helper, the shared redirect routine and the cached argument list.
 */
#pragma once

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/system/IKQEnvironment.h>

namespace kqfoundation::system {

// The environment of this process; the immortal instance behind
// IKQEnvironment::Instance(). Holds the argument list once built.
class PosixEnv final : public IKQEnvironment {
public:
    explicit PosixEnv(base::immortal_t tag) : IKQEnvironment(tag) { }

    int ProcessId() override;
    void RedirectStdInput(data::IKQString* path, data::IKQString* mode) override;
    void RedirectStdOutput(data::IKQString* path, data::IKQString* mode) override;
    void RedirectStdError(data::IKQString* path, data::IKQString* mode) override;
    data::IKQList* ProcessArguments() override;
    data::IKQString* MainExecutable() override;
    data::IKQString* Get(data::IKQString* name, data::IKQString* defaultValue) override;
    void Set(data::IKQString* name, data::IKQString* value) override;
    data::IKQMap* Snapshot() override;
    data::IKQString* WorkingDirectory() override;
    void SetWorkingDirectory(data::IKQString* path) override;
    data::IKQString* TempDirectory() override;
    data::IKQString* NullDevice() override;
    data::IKQString* UserName() override;
    data::IKQString* UserHome() override;
    data::IKQString* GetAppDataDirectory(data::IKQString* subPath) override;

private:
    // The instance's address, taken through its IKQType base, is the key every synchronized method
    // passes to KQSynchronized, so all of them share one monitor.
    const void* MonitorKey() const { return static_cast<const IKQType*>(this); }
    // Shared by the three redirect methods; stream is a platform::StandardStream value cast to
    // int.
    void Redirect(int stream, data::IKQString* path, data::IKQString* mode);

    // Null until ProcessArguments first builds it; read and written only under the monitor.
    Ref<data::IKQList> m_arguments;
};

}
