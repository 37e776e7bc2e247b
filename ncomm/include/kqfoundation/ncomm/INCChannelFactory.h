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
    // Makes connects in progress, and every later one, give up soon with
    // KQAbort "Connecting was cancelled" (a service disposed with abort calls
    // it, so that nobody waits for an agent that may take long to answer).
    // Nothing for factories that never wait.
    virtual void Cancel() { }

    // Connects to the named pipe (autoreleased); KQNullPtr for a null name.
    static INCChannelFactory* PipeFactory(data::IKQString* name);
    // Tries `factory`; when that fails, starts `executable` detached with
    // `arguments` and retries after short, growing pauses until `timeout`
    // seconds have passed, then once more letting the real error through.
    // Concurrent callers start the program once. With `instanceLock` (the
    // file a running agent holds locked; may be null) the program is started
    // again while nothing answers and nobody holds that lock, at most every
    // kRestartSpacing seconds: a start that met a departing agent exits at
    // once, and waiting for it alone would wait out the whole time-out.
    // KQNullPtr for null objects, KQIllegalArgument "Bad timeout value: %f"
    // for a time-out not above 0. Autoreleased.
    static INCChannelFactory* AgentLauncher(data::IKQString* executable, data::IKQList* arguments,
        INCChannelFactory* factory, double timeout, data::IKQString* instanceLock = nullptr);
};

class PipeFactory final : public INCChannelFactory {
public:
    explicit PipeFactory(data::IKQString* name);
    io::IKQChannel* Connect() override;

private:
    Ref<data::IKQString> m_name;
};

}
