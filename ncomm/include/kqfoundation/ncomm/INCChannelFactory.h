#pragma once
// Where connections come from: a named pipe, or a launcher that starts the
// agent when nobody answers on the pipe.

#include <kqfoundation/base/Ref.h>

namespace kqfoundation::ncomm {

class INCChannelFactory : public IKQType {
public:
    using IKQType::IKQType;
    // A new connected channel (autoreleased).
    virtual io::IKQChannel* Connect() = 0;

    // Connects to the named pipe (autoreleased); KQNullPtr for a null name.
    static INCChannelFactory* PipeFactory(data::IKQString* name);
    // Tries `factory`; when that fails, starts `executable` detached with
    // `arguments` and retries once a second for `timeout` seconds (truncated),
    // then once more letting the real error through. Concurrent callers start
    // the program at most once. KQNullPtr for null objects, KQIllegalArgument
    // "Bad timeout value: %f" for a time-out not above 0. Autoreleased.
    static INCChannelFactory* AgentLauncher(data::IKQString* executable, data::IKQList* arguments,
        INCChannelFactory* factory, double timeout);
};

class PipeFactory final : public INCChannelFactory {
public:
    explicit PipeFactory(data::IKQString* name);
    io::IKQChannel* Connect() override;

private:
    Ref<data::IKQString> m_name;
};

class AgentLauncher final : public INCChannelFactory {
public:
    AgentLauncher(data::IKQString* executable, data::IKQList* arguments, INCChannelFactory* factory, double timeout);
    io::IKQChannel* Connect() override;

private:
    io::IKQChannel* TryConnect();

    Ref<data::IKQString> m_executable;
    Ref<data::IKQList> m_arguments;
    Ref<INCChannelFactory> m_factory;
    double m_timeout;
};

}
