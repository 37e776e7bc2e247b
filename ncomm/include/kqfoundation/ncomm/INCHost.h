#pragma once
// The serving side of the messaging protocol: a host accepts connections and
// serves them from a few threads that wait on all of them (or one channel on
// a thread of its own), handing every request to the application's delegate.

#include <cstddef>
#include <memory>
#include <vector>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::io {
class IKQChannelServer;
}
namespace kqfoundation::thread {
class IKQThread;
}

namespace kqfoundation::ncomm {

class INCHost : public IKQType {
public:
    using IKQType::IKQType;

    class IRequest;

    // The complete wire form of one answer: made once, it can go out on any
    // number of connections without serializing it again.
    using PreparedAnswer = std::shared_ptr<const std::vector<unsigned char>>;

    // The application's side. Execute is called from several workers at once.
    class IDelegate : public IKQType {
    public:
        using IKQType::IKQType;
        // The application's identity (autoreleased).
        virtual data::IKQString* Id() = 0;
        // Brackets every thread that serves connections (exactly once each;
        // one thread serves many connections in turn).
        virtual void ThreadAttach() { }
        // Writes the answer into the request's Results(). A library exception
        // fails the call (status 1); KQAbort ends the connection unanswered.
        virtual void Execute(IRequest* request) = 0;
        virtual void ThreadDetach() { }
        // A transport or protocol error ended a connection.
        virtual void NCommError(base::IKQException& error) = 0;
    };

    // One call in execution; everything it hands out is borrowed.
    class IRequest : public IKQType {
    public:
        using IKQType::IKQType;
        virtual INCHost* Host() = 0;
        virtual data::IKQString* Call() = 0;
        virtual data::IKQMap* Params() = 0;
        virtual data::IKQMutableMap* Results() = 0;
        virtual bool Succeeded() = 0;
        // Replaces the results with "errReason" and "errWhy".
        virtual void Fail(base::IKQException& error) = 0;
        // Reports progress in [0, 1] (KQIllegalArgument "NComm: Bad progress
        // value: %f" otherwise); sent at most every 0.2 seconds. A client that
        // has gone turns into KQAbort "Ncomm call '%@' cancelled".
        virtual void SetProgress(data::IKQString* taskname, double value) = 0;

        // Answers given later by another thread, so that no thread waits
        // for them (the event queues answer waiting polls this way).
        // True when the call can be parked.
        virtual bool AcceptsPrepared() { return false; }
        // Leaves the call unanswered when Execute returns: the worker goes
        // on to the connection's next call, and the answer is SendPrepared's.
        virtual void Park() { }
        // Sends `answer` (PrepareAnswer) as the parked call's answer, at most
        // once, from any thread: true when it went out whole. False when the
        // connection has ended. An answer the socket cannot take at once (a
        // large one) waits for the peer to read, at most a couple of seconds;
        // a connection whose peer does not read by then is shut down.
        virtual bool SendPrepared(const PreparedAnswer& answer)
        {
            (void)answer;
            return false;
        }
        // Keeps `token` until a parked call's answer has gone out or its
        // connection has ended; dropped at once for any other call.
        virtual void HoldUntilAnswered(std::shared_ptr<void> token) { token.reset(); }
    };

    // Serves one connection on the calling thread until it ends.
    virtual void Run(io::IKQChannel* channel) = 0;
    // Serves one connection on a new detached thread (returned, autoreleased).
    virtual thread::IKQThread* RunInBackground(io::IKQChannel* channel) = 0;
    // Serves element 0 here and the others in the background, then waits for all.
    virtual void Run(data::IKQList* channels) = 0;
    // Accepts and serves connections on a new detached thread until the
    // server is closed; returns that thread (autoreleased).
    virtual thread::IKQThread* RunAsServer(io::IKQChannelServer* server) = 0;
    // Connections being served.
    virtual int ConnectionCount() = 0;
    virtual void WaitForBackgroundThreads() = 0;

    // A new host over the delegate (autoreleased).
    static INCHost* Host(IDelegate* delegate);

    // The bytes a worker sends for a call that succeeded with `results`.
    static PreparedAnswer PrepareAnswer(data::IKQMap* results);

    // The call the host answers itself, without the delegate.
    static data::IKQString* PingCall();
};

}
