#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/ncomm/INCHost.h>
#include <kqfoundation/thread/IKQRunnable.h>

namespace kqfoundation::io {
class BufferedReader;
class BufferedWriter;
class IKQNamedPipe;
class IKQSerializer;
}

namespace kqfoundation::ncomm {

class NCHost final : public INCHost {
public:
    explicit NCHost(IDelegate* delegate);
    ~NCHost() override;

    void Run(io::IKQChannel* channel) override;
    thread::IKQThread* RunInBackground(io::IKQChannel* channel) override;
    void Run(data::IKQList* channels) override;
    thread::IKQThread* RunAsServer(io::IKQChannelServer* server) override;
    int ConnectionCount() override;
    void WaitForBackgroundThreads() override;

    IDelegate* Delegate() const { return m_delegate.Get(); }
    void AddConnection();
    void RemoveConnection();
    void ExecuteRequest(IRequest* request);
    // Serves an accepted connection: on the host's loop when the channel
    // has a descriptor to wait on, else on a thread of its own.
    void Serve(io::IKQChannel* channel);
    // Numbers the serving threads of the whole process, for their names.
    static int NextThreadNumber();

    class Worker;
    class Server;
    class Request;
    class Loop;

    // Serves one connection: preamble, handshake, then requests until the
    // client ends the transmission or an error ends the connection. Either
    // on a thread of its own (Run), or a stretch at a time on the host's
    // loop threads whenever the connection has input (ServeReady).
    class Worker final : public thread::IKQRunnable {
    public:
        static constexpr const char* kProgress_Taskname = "taskname";
        static constexpr const char* kProgress_Value = "progress";

        Worker(NCHost* host, io::IKQChannel* channel);
        // Closes the channel, then leaves the host's count.
        ~Worker() override;
        void Run() override;
        // Sets up the buffers and sends our preamble, which never waits for
        // input. False when that failed (the error went to the delegate).
        bool Start();
        // After Start: serves what the connection has brought, the peer's
        // preamble, its handshake, or every request already arrived (waiting
        // for input when nothing has, or for the rest of a request that
        // arrived in part). False once the connection has ended; errors went
        // to the delegate. One thread at a time.
        bool ServeReady();
        // The descriptor a loop waits on, or -1.
        int Descriptor() const;
        void SendProgress(Request* request, data::IKQString* taskname, double value);
        int32_t RequestCount() const { return m_requests.load(); }
        NCHost* Host() const { return m_host.Get(); }
        // Sends a parked call's answer from any thread, waiting at most
        // a couple of seconds for a peer that reads slowly: the bytes that
        // went out. Short of all, the connection is shut down.
        std::size_t SendNow(const void* bytes, std::size_t size);

    private:
        enum class Stage { kAwaitingPreamble, kAwaitingHandshake, kServing };

        void Open();
        // Checks the peer's preamble and sends our handshake map.
        void AcceptPreamble();
        void AcceptHandshake();
        bool HandleRequest();
        Request* BuildRequest(data::IKQList* list);
        // Parked calls no longer reach the connection once it ends.
        void DetachParked();

        Ref<NCHost> m_host;
        Ref<io::IKQChannel> m_channel;
        // The connection's write side: answers, progress reports and the
        // answers of parked calls go out under it.
        std::mutex m_writeLock;
        Ref<io::IKQChannel> m_writer;
        Ref<io::IKQChannel> m_reader;
        io::BufferedReader* m_bufferedReader = nullptr; // m_reader
        io::BufferedWriter* m_bufferedWriter = nullptr; // m_writer, when it buffers
        io::IKQNamedPipe* m_pipe = nullptr;             // m_channel, when a socket
        Stage m_stage = Stage::kAwaitingPreamble; // once Start has run
        Ref<io::IKQSerializer> m_serializer;
        // Parked calls not answered when last looked at (worker thread only).
        std::vector<Ref<Request>> m_parked;
        Ref<data::IKQMap> m_peer;
        std::atomic<int32_t> m_requests { 0 };
    };

    // The accept loop.
    class Server final : public thread::IKQRunnable {
    public:
        Server(NCHost* host, io::IKQChannelServer* server);
        void Run() override;

    private:
        void Accept();

        Ref<NCHost> m_host;
        Ref<io::IKQChannelServer> m_server;
    };

    class Request final : public IRequest {
    public:
        // Keeps `params` as given, without a copy: the worker hands over the
        // map it has just decoded, which nothing else holds.
        Request(Worker* worker, data::IKQString* call, data::IKQMap* params);

        INCHost* Host() override;
        data::IKQString* Call() override { return m_call.Get(); }
        data::IKQMap* Params() override { return m_params.Get(); }
        data::IKQMutableMap* Results() override { return m_results.Get(); }
        bool Succeeded() override { return m_succeeded; }
        void Fail(base::IKQException& error) override;
        void SetProgress(data::IKQString* taskname, double value) override;
        bool AcceptsPrepared() override { return true; }
        void Park() override;
        bool SendPrepared(const PreparedAnswer& answer) override;
        void HoldUntilAnswered(std::shared_ptr<void> token) override;
        bool Parked();
        bool Answered();
        // The connection has ended: the worker is gone.
        void Detach();

    private:
        // The worker outlives its requests, except parked ones, which it
        // detaches before it goes.
        Worker* m_worker;
        std::mutex m_parkLock;
        bool m_parked = false;
        bool m_answered = false;
        bool m_detached = false;
        std::vector<std::shared_ptr<void>> m_held;
        Ref<data::IKQString> m_call;
        Ref<data::IKQMap> m_params;
        Ref<data::IKQMutableMap> m_results;
        bool m_succeeded = true;
        double m_lastProgressTime = 0;
        Ref<data::IKQString> m_taskname;
        double m_progress = 0;
    };

private:
    Loop* SharedLoop();

    Ref<IDelegate> m_delegate;
    int m_connections = 0;
    std::mutex m_loopLock;
    // Made when the first connection is accepted.
    Ref<Loop> m_loop;
};

}
