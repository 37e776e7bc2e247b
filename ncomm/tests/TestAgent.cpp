// A stand-in agent for launcher tests: appends its process id to a file, then
// serves pings on a pipe for a bounded time.
//   ncomm_test_agent <pipe path> <pid file> [seconds]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/io/IKQPipeServer.h>
#include <kqfoundation/ncomm/INCHost.h>
#include <kqfoundation/thread/IKQThread.h>

using namespace kqfoundation;

namespace {

class PingOnly final : public ncomm::INCHost::IDelegate {
public:
    data::IKQString* Id() override { return KQSTR("PingOnly"); }
    void Execute(ncomm::INCHost::IRequest*) override { }
    void NCommError(base::IKQException&) override { }
};

}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    base::AutoReleasePoolScope pool;
    FILE* pids = std::fopen(argv[2], "a");
    if (!pids)
        return 3;
    std::fprintf(pids, "%d\n", static_cast<int>(getpid()));
    std::fclose(pids);
    double seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
    try {
        // Start slowly, as a real agent may: callers must keep retrying.
        thread::IKQThread::Sleep(0.3);
        auto delegate = AdoptRef(new PingOnly());
        Ref<io::IKQPipeServer> server(io::IKQPipeServer::StreamServer(data::IKQString::UTF8String(argv[1]), 0, 0));
        ncomm::INCHost::Host(delegate)->RunAsServer(server);
        thread::IKQThread::Sleep(seconds);
        server->Close();
    } catch (const base::IKQException&) {
        return 1;
    }
    return 0;
}
