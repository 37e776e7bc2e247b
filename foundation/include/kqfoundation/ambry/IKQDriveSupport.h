#pragma once
// Where the local pipes of the messaging layer live and which program serves
// them. Agent and client library take both from here so that they agree.
// Results are autoreleased.

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::ambry {

class IKQDriveSupport : public IKQType {
public:
    using IKQType::IKQType;

    // "<runtime directory>/com.talvo.kta.ctrl-ZV7-<user name>": served by the agent.
    virtual data::IKQString* CtrlPipeName() = 0;
    // "<runtime directory>/com.talvo.kta-ZV7-<user name>": the service pipe of
    // Invoke, served by the agent too (unless a peer of the suite serves it).
    virtual data::IKQString* PipeName() = 0;
    // The agent program: $OSTREL_HOME/bin/ostrel when OSTREL_HOME is set,
    // else bin/ostrel under the install prefix this library was built for.
    virtual data::IKQString* AgentExecutable() = 0;
    // "<runtime directory>/com.talvo.kta.ZVServiceManager.4-<user name>.lock":
    // held by the running agent for its whole life.
    virtual data::IKQString* InstanceLockName() = 0;
    // $OSTREL_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR when it names a
    // directory, else "/tmp".
    virtual data::IKQString* RuntimeDirectory() = 0;

    // A new drive support (autoreleased).
    static IKQDriveSupport* GetDorInstance();
};

class DorDriveSupport final : public IKQDriveSupport {
public:
    static constexpr const char* kCtrlPipeWord = "com.talvo.kta.ctrl-ZV7";
    static constexpr const char* kPipeWord = "com.talvo.kta-ZV7";
    static constexpr const char* kInstanceWord = "com.talvo.kta.ZVServiceManager.4";

    data::IKQString* CtrlPipeName() override;
    data::IKQString* PipeName() override;
    data::IKQString* AgentExecutable() override;
    data::IKQString* InstanceLockName() override;
    data::IKQString* RuntimeDirectory() override;

private:
    data::IKQString* NameInRuntimeDirectory(const char* word);
};

}
