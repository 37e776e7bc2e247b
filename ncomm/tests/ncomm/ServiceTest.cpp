/*
 * Tests INCService against the fixture's host: the connection limit, the per-connection request
 * limit, Dispose with abort, argument checks, per-call time-outs and request and result
 * descriptions. The fixture's delegate supplies calls such as "block", "echo" and "sleep", and its
 * counters show what the host executed. FakePeerTest instead accepts one connection on its own
 * pipe, handshakes, reads one request and writes a scripted response, to check how the service
 * reads each status and payload.
 */
#include "HostFixture.h"

#include <functional>

#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/ncomm/NCUtils.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;
using kqtest::MessageOf;
using kqtest::Text;

namespace {

class ServiceTest : public kqtest::HostFixture { };

// Runs `count` calls of "call" at once on `service`; returns how many succeeded.
int ConcurrentCalls(INCService* service, const char* call, int count)
{
    // Only successful calls are counted; exceptions are swallowed, so a failed call simply lowers
    // the count.
    std::atomic<int> succeeded { 0 };
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&] {
            // Each caller thread gets its own autorelease pool for the objects its call creates.
            base::AutoReleasePoolScope pool;
            try {
                service->Execute(INCRequest::Request(data::IKQString::UTF8String(call)));
                ++succeeded;
            } catch (const base::IKQException&) {
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    return succeeded;
}

TEST_F(ServiceTest, AThirdCallerWaitsForOneOfTwoConnections)
{
    // At most two connections, with no limit on requests per connection.
    Ref<INCService> service(NewService(2, 0));
    std::atomic<int> done { 0 };
    std::thread callers([&] {
        done = ConcurrentCalls(service, "block", 3);
    });
    ASSERT_TRUE(m_delegate->WaitForBlocked(2));
    // The third call waits in the pool: no third connection appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_delegate->blocked, 2);
    EXPECT_EQ(m_host->ConnectionCount(), 2);
    m_delegate->Unblock();
    callers.join();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(m_delegate->executed, 3);
    // After unblocking, the waiting call reused one of the two connections.
    EXPECT_EQ(m_host->ConnectionCount(), 2);
}

TEST_F(ServiceTest, RequestLimitPerConnection)
{
    // One request per connection: each call opens and closes its own.
    Ref<INCService> single(NewService(2, 1));
    for (int i = 0; i < 3; ++i) {
        single->Execute(INCRequest::Request(KQSTR("echo")));
        EXPECT_TRUE(WaitForConnections(0)) << i;
    }
    // No limit: one connection serves every call.
    Ref<INCService> unlimited(NewService(2, 0));
    for (int i = 0; i < 5; ++i)
        unlimited->Execute(INCRequest::Request(KQSTR("echo")));
    // With no limit, five calls went over a single connection.
    EXPECT_EQ(m_host->ConnectionCount(), 1);
    unlimited->Dispose(false);
    EXPECT_TRUE(WaitForConnections(0));
    // Every connection ended with an end-of-transmission marker, so the host reported no errors.
    EXPECT_EQ(m_delegate->errors, 0); // Every connection ended with end of transmission.
}

TEST_F(ServiceTest, DisposeAbortMakesABlockedCallFailPromptly)
{
    Ref<INCService> service(NewService(1, 0));
    std::atomic<bool> failed { false };
    std::thread caller([&] {
        base::AutoReleasePoolScope pool;
        try {
            service->Execute(INCRequest::Request(KQSTR("block")));
        } catch (const base::IKQException&) {
            failed = true;
        }
    });
    ASSERT_TRUE(m_delegate->WaitForBlocked(1));
    // Dispose(true) aborts the open connection, so the blocked call fails without waiting for
    // Unblock.
    service->Dispose(true);
    caller.join();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(service->IsOpen());
    // Any call after Dispose fails with KQIllegalState instead of opening a new connection.
    EXPECT_EQ(MessageOf<base::KQIllegalState>([&] { service->Execute(INCRequest::Request(KQSTR("echo"))); }),
        "NCService already disposed.");
}

TEST_F(ServiceTest, ArgumentChecks)
{
    INCChannelFactory* factory = INCChannelFactory::PipeFactory(PipeName());
    // Each check rejects its argument with KQIllegalArgument or KQNullPtr before any connection is
    // attempted.
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { INCService::Service(factory, 0, 0); }), "maxConnections <= 0");
    EXPECT_EQ(MessageOf<base::KQIllegalArgument>([&] { INCService::Service(factory, 1, -1); }), "maxRequests < 0");
    EXPECT_THROW(INCService::Service(nullptr, 1, 0), base::KQNullPtr);
    EXPECT_THROW(INCRequest::Request(nullptr), base::KQNullPtr);
    EXPECT_THROW(INCChannelFactory::PipeFactory(nullptr), base::KQNullPtr);
}

TEST_F(ServiceTest, PerCallTimeOutDiscardsTheConnection)
{
    Ref<INCService> service(NewService(1, 0));
    INCRequest* request = INCRequest::Request(KQSTR("block"));
    // 0.3 seconds on a call that blocks until Unblock, so the client's read times out.
    request->SetTimeout(0.3);
    EXPECT_EQ(MessageOf<io::KQTimeOut>([&] { service->Execute(request); }), "Pipe operation timed out");
    // Releases the worker still executing the timed-out call; the service has discarded that
    // connection.
    m_delegate->Unblock();
    // A fresh connection serves the next call.
    EXPECT_EQ(Text(service->Execute(INCRequest::Request(KQSTR("echo")))->Call()), "echo");
}

TEST_F(ServiceTest, EveryCallOnAReusedConnectionGetsItsOwnTimeOut)
{
    Ref<INCService> service(NewService(1, 0));
    auto sleepFor = [&](double timeout, int milliseconds) {
        INCRequest* request = INCRequest::Request(KQSTR("sleep"));
        request->Params()->Set(KQSTR("ms"), data::IKQNumber::Int(milliseconds));
        request->SetTimeout(timeout);
        service->Execute(request);
    };
    // The first call sets a 0.5-second time-out on the connection and returns at once.
    sleepFor(0.5, 0);
    // The connection's earlier time-out must not outlive its call.
    EXPECT_NO_THROW(sleepFor(0, 1000));
    // Both calls went over the same connection.
    EXPECT_EQ(m_host->ConnectionCount(), 1);
    // With 0.5 seconds against a one-second sleep, the time-out applies again.
    EXPECT_EQ(MessageOf<io::KQTimeOut>([&] { sleepFor(0.5, 1000); }), "Pipe operation timed out");
}

TEST_F(ServiceTest, DescriptionsOfRequestsAndResults)
{
    INCRequest* request = INCRequest::Request(KQSTR("echo"));
    request->Params()->Set(KQSTR("a"), data::IKQNumber::Int(1));
    std::string text = kqtest::Describe(request);
    // Only the part after the opening of the description is checked, since what comes before it is
    // not fixed here.
    EXPECT_NE(text.find("> { call = echo, params = "), std::string::npos) << text;
    Ref<INCService> service(NewService(1, 0));
    std::string result = kqtest::Describe(service->Execute(request));
    EXPECT_NE(result.find("> { call = echo, results = "), std::string::npos) << result;
}

// A peer that answers the first request with scripted values.
class FakePeerTest : public kqtest::PoolTest {
protected:
    void Serve(std::function<void(io::IKQSerializer*)> answer)
    {
        // The server is created before the thread starts, so the service can connect as soon as
        // Serve returns.
        m_server = io::IKQPipeServer::StreamServer(Name(), 0, 0);
        m_thread = std::thread([this, answer] {
            base::AutoReleasePoolScope pool;
            io::IKQChannel* channel = m_server->Accept();
            io::IKQChannel* reader = io::IKQBufferedReader::Reader(channel, 1024);
            io::IKQChannel* writer = io::IKQBufferedWriter::Writer(channel, 1024);
            io::IKQSerializer* serializer = NCUtils::Connect(reader, writer);
            NCUtils::DoHandshake(serializer, NCUtils::HandshakeInfo());
            // Reads the single request without looking at it; only the scripted answer matters.
            serializer->Deserialize();
            answer(serializer);
            serializer->Flush();
            // Waits for the client's end of transmission or end of stream, so the connection stays
            // open until the client is done with it; any error is ignored.
            try {
                serializer->Deserialize(); // End of transmission or end of stream.
            } catch (const base::IKQException&) {
            }
        });
    }
    // Disposing with abort first ends the connection, so the peer's last read returns and the
    // thread can be joined.
    void TearDown() override
    {
        if (m_service)
            m_service->Dispose(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    data::IKQString* Name() { return data::IKQString::UTF8String(m_dir.File("peer").c_str()); }
    INCService* Service()
    {
        m_service = INCService::Service(INCChannelFactory::PipeFactory(Name()), 1, 0);
        return m_service;
    }
    // Builds a response list of status then payload; a null payload gives a one-element list.
    static data::IKQList* Response(IKQType* status, IKQType* payload)
    {
        data::IKQMutableList* list = data::IKQMutableList::List();
        list->Add(status);
        if (payload)
            list->Add(payload);
        return list;
    }

    kqtest::TempDir m_dir;
    Ref<io::IKQPipeServer> m_server;
    Ref<INCService> m_service;
    std::thread m_thread;
};

TEST_F(FakePeerTest, StatusOneWithoutEntriesIsUnknown)
{
    // Status 1 with an empty map: a failure with no reason or message entries.
    Serve([](io::IKQSerializer* s) { s->Serialize(Response(data::IKQNumber::Int(1), data::IKQMutableMap::Map())); });
    try {
        Service()->Execute(INCRequest::Request(KQSTR("x")));
        ADD_FAILURE() << "no exception";
    } catch (const NCException& error) {
        // With no entries, the reason defaults to "kUnknown" and the message is empty.
        EXPECT_EQ(Text(error.Reason()), "kUnknown");
        EXPECT_EQ(Text(error.What()), "");
    }
}

TEST_F(FakePeerTest, UnknownStatus)
{
    // A status other than the ones the service knows is reported as an unknown response format.
    Serve([](io::IKQSerializer* s) { s->Serialize(Response(data::IKQNumber::Int(7), data::IKQMutableMap::Map())); });
    std::string message = MessageOf<base::KQException>([&] { Service()->Execute(INCRequest::Request(KQSTR("x"))); });
    EXPECT_EQ(message.rfind("Unknown response format: ", 0), 0u) << message;
}

TEST_F(FakePeerTest, MalformedResponse)
{
    // A string where the status should be fails the cast, and the service reports a bad response.
    Serve([](io::IKQSerializer* s) { s->Serialize(Response(KQSTR("zero"), data::IKQMutableMap::Map())); });
    std::string message = MessageOf<base::KQException>([&] { Service()->Execute(INCRequest::Request(KQSTR("x"))); });
    EXPECT_EQ(message.rfind("Bad response (Cannot cast <kqfoundation::data::", 0), 0u) << message;
}

TEST_F(FakePeerTest, AListenerAbortCancelsTheCall)
{
    Serve([](io::IKQSerializer* s) {
        data::IKQMutableMap* report = data::IKQMutableMap::Map();
        report->Set(KQSTR("taskname"), KQSTR("t"));
        report->Set(KQSTR("progress"), data::IKQNumber::Double(0.5));
        // Status 2 carries a progress report with task name and value; the peer never sends a
        // final answer.
        s->Serialize(Response(data::IKQNumber::Int(2), report));
    });
    struct Canceller final : INCListener {
        // The listener throws KQAbort, which ends the call; the abort reaches the caller with its
        // own message.
        void OnProgress(INCRequest*, data::IKQString*, double) override { base::KQAbort::Throw("cancelled"); }
    } canceller;
    EXPECT_EQ(MessageOf<base::KQAbort>([&] { Service()->Execute(INCRequest::Request(KQSTR("x")), &canceller); }), "cancelled");
}

}
