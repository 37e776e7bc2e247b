/*
 * Exercises the ncomm host from the client side, both through INCService (via the fixture's
 * NewService) and by speaking the wire protocol by hand over a raw pipe. A RawClient from
 * Handshaken wraps one pipe in a buffered reader and writer, connects a serializer and completes
 * the handshake, so tests can write request lists (call, then parameter map) and read response
 * lists (status, then payload map). The host's behaviour is observed through the fixture's
 * delegate, whose counters and error texts are filled in from the serving threads, and through
 * WaitForConnections. Cases cover malformed input, remote failures, progress throttling, calls
 * parked and answered later from another thread, and how many threads the host keeps.
 */
#include "HostFixture.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/ncomm/NCUtils.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;
using kqtest::Text;

namespace {

// Adds raw-protocol helpers to HostFixture; m_host, m_server, m_delegate and m_dir belong to the
// fixture and are used directly by the tests.
class HostTest : public kqtest::HostFixture {
protected:
    // Speaks the protocol by hand over a raw pipe.
    struct RawClient {
        // Kept as well as the serializer so a test can read raw bytes or close the connection
        // underneath the protocol.
        Ref<io::IKQChannel> pipe;
        Ref<io::IKQSerializer> serializer;
    };

    // Opens a fresh connection to the fixture's server and completes the handshake, so the next
    // thing written is a call; the reader and writer share the same pipe.
    RawClient Handshaken()
    {
        RawClient client;
        client.pipe = RawPipe();
        io::IKQChannel* reader = io::IKQBufferedReader::Reader(client.pipe, 4096);
        io::IKQChannel* writer = io::IKQBufferedWriter::Writer(client.pipe, 4096);
        client.serializer = NCUtils::Connect(reader, writer);
        NCUtils::DoHandshake(client.serializer, NCUtils::HandshakeInfo());
        return client;
    }

    // Builds a request list of call then params; a null second yields a one-element list, which
    // the malformed-request test relies on.
    static data::IKQList* Message(IKQType* first, IKQType* second)
    {
        data::IKQMutableList* list = data::IKQMutableList::List();
        list->Add(first);
        if (second)
            list->Add(second);
        return list;
    }

    // Sends a raw preamble and waits for the host to hang up.
    void SendPreamble(const unsigned char (&preamble)[8])
    {
        // Writes only the eight preamble bytes, with no handshake after them, so the host's
        // verdict rests on the preamble alone.
        io::IKQChannel* pipe = RawPipe();
        pipe->Write(preamble, sizeof preamble);
        unsigned char reply[8];
        pipe->ReadFully(reply, sizeof reply); // The host writes its own first.
        // The host's preamble is the same whatever the client sent, since it is written before the
        // client's is checked.
        EXPECT_EQ(std::memcmp(reply, "KQNC\0\0\x01\x2C", 8), 0);
        char byte;
        // A read of zero bytes means the host closed its end after rejecting the preamble.
        EXPECT_EQ(pipe->Read(&byte, 1), 0u);
    }

    // Waits until every connection has ended, then requires exactly one reported error; returning
    // empty when there is none makes the caller's comparison fail instead of calling front() on an
    // empty list.
    std::string OnlyError()
    {
        EXPECT_TRUE(WaitForConnections(0));
        // The delegate appends error texts from the host's serving threads, so the list is read
        // under its lock.
        std::lock_guard guard(m_delegate->lock);
        EXPECT_EQ(m_delegate->errorTexts.size(), 1u);
        return m_delegate->errorTexts.empty() ? "" : m_delegate->errorTexts.front();
    }
};

TEST_F(HostTest, PingIsAnsweredWithoutTheDelegate)
{
    RawClient client = Handshaken();
    data::IKQMutableMap* params = data::IKQMutableMap::Map();
    params->Set(KQSTR("anything"), data::IKQNumber::Int(1));
    // PingCall is answered by the host itself: the reply is status 0 with an empty map even though
    // a parameter was sent, and the delegate is never called.
    client.serializer->Serialize(Message(INCHost::PingCall(), params))->Flush();
    auto* response = dynamic_cast<data::IKQList*>(client.serializer->Deserialize());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(kqtest::Describe(response->Get(0)), "0");
    EXPECT_EQ(dynamic_cast<data::IKQMap*>(response->Get(1))->Count(), 0);
    EXPECT_EQ(m_delegate->executed, 0);
    // A serialized null is the end-of-transmission marker; the host ends the connection without
    // reporting an error.
    client.serializer->Serialize(data::IKQNull::Null())->Flush();
    EXPECT_TRUE(WaitForConnections(0));
    EXPECT_EQ(m_delegate->errors, 0);
    // Every serving thread is bracketed once; with no connection left, they end.
    EXPECT_GE(m_delegate->attached, 1);
    // attached and detached are updated on the serving threads, so the test polls until they match
    // instead of reading them once.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return m_delegate->detached == m_delegate->attached; }));
}

TEST_F(HostTest, HandshakeMapDescribesThePeer)
{
    data::IKQMap* info = NCUtils::HandshakeInfo();
    EXPECT_EQ(kqtest::Describe(info->Get(KQSTR("version"))), "300");
    EXPECT_EQ(kqtest::Describe(info->Get(KQSTR("protocol"))), "300");
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(kqtest::Describe(info->Get(KQSTR("pid"))), pid);
    // The client id joins the test program's name and the process id, so it matches only for this
    // process.
    EXPECT_EQ(kqtest::Describe(info->Get(KQSTR("client-id"))), "ncomm_tests-" + pid);
    // Exactly these four entries; any extra key added to HandshakeInfo breaks this test.
    EXPECT_EQ(info->Count(), 4);
}

TEST_F(HostTest, BadPreamblesEndTheConnection)
{
    // The tag's fourth letter differs from 'KQNC' while the trailing bytes stay as the host
    // expects, so only the tag check can fail.
    SendPreamble({ 'K', 'Q', 'N', 'X', 0, 0, 1, 0x2C });
    EXPECT_EQ(OnlyError(), "Bad ncomm stream (missing 'KQNC' tag)");
}

TEST_F(HostTest, AnotherProtocolNumberIsRefused)
{
    // Correct tag with different trailing bytes; the host names the protocol number it read in the
    // error.
    SendPreamble({ 'K', 'Q', 'N', 'C', 0, 0, 1, 0x2D });
    EXPECT_EQ(OnlyError(), "Connection handshake failed (protocol: 301)");
}

TEST_F(HostTest, MalformedRequestsEndTheConnectionUnanswered)
{
    // Each row gives a label for failure output, a builder for the malformed message and the start
    // its error text must have.
    struct Row {
        const char* what;
        std::function<IKQType*()> message;
        const char* errorPrefix;
    } rows[] = {
        { "one element", [] { return Message(KQSTR("echo"), nullptr); }, "KQNative bad request: " },
        { "number as call", [] { return Message(data::IKQNumber::Int(5), data::IKQMutableMap::Map()); }, "KQNative bad request: " },
        { "not a list", [] { return data::IKQNumber::Int(7); }, "KQNative bad request: 7" },
    };
    for (const Row& row : rows) {
        // Reset per row, because OnlyError demands exactly one error and the rows share the
        // delegate.
        m_delegate->errors = 0;
        {
            std::lock_guard guard(m_delegate->lock);
            m_delegate->errorTexts.clear();
        }
        RawClient client = Handshaken();
        client.serializer->Serialize(row.message())->Flush();
        char byte;
        // The host hangs up without writing any response, so the first read already sees end of
        // stream.
        EXPECT_EQ(client.pipe->Read(&byte, 1), 0u) << row.what; // Hung up without a response.
        std::string error = OnlyError();
        // rfind with position 0 is a starts-with check: the result is 0 only if the error begins
        // with the prefix.
        EXPECT_EQ(error.rfind(row.errorPrefix, 0), 0u) << row.what << ": " << error;
        EXPECT_EQ(m_delegate->executed, 0) << row.what;
    }
}

TEST_F(HostTest, FailuresBecomeStatusOneWithReasonAndMessage)
{
    // One connection and no request limit, so every call below goes over the same connection.
    Ref<INCService> service(NewService(1, 0));
    INCRequest* fail = INCRequest::Request(KQSTR("fail"));
    // The "fail" call throws using these params, so reason and message arrive on the client
    // unchanged.
    fail->Params()->Set(KQSTR("reason"), KQSTR("R"));
    fail->Params()->Set(KQSTR("message"), KQSTR("M"));
    try {
        service->Execute(fail);
        ADD_FAILURE() << "no exception";
    } catch (const NCException& error) {
        EXPECT_EQ(Text(error.Reason()), "R");
        EXPECT_EQ(Text(error.What()), "M");
    }
    try {
        // A plain exception carries no reason, so the host sends its class name as the reason and
        // its message as the text.
        service->Execute(INCRequest::Request(KQSTR("failplain")));
        ADD_FAILURE() << "no exception";
    } catch (const NCException& error) {
        EXPECT_EQ(Text(error.Reason()), "kqfoundation::base::KQIllegalState");
        EXPECT_EQ(Text(error.What()), "plain failure");
    }
    // The connection stays usable after remote failures.
    INCRequest* echo = INCRequest::Request(KQSTR("echo"));
    echo->Params()->Set(KQSTR("k"), KQSTR("v"));
    INCResult* result = service->Execute(echo);
    EXPECT_EQ(kqtest::Describe(result->Results()->Get(KQSTR("k"))), "v");
    // Still one connection: neither failure made the service discard it.
    EXPECT_EQ(m_host->ConnectionCount(), 1);
}

TEST_F(HostTest, FailurePayloadHoldsOnlyTheErrorEntries)
{
    RawClient client = Handshaken();
    client.serializer->Serialize(Message(KQSTR("failplain"), data::IKQMutableMap::Map()))->Flush();
    auto* response = dynamic_cast<data::IKQList*>(client.serializer->Deserialize());
    ASSERT_NE(response, nullptr);
    // Status 1 marks a failure; its payload carries only the error entries and nothing from the
    // call.
    EXPECT_EQ(kqtest::Describe(response->Get(0)), "1");
    auto* payload = dynamic_cast<data::IKQMap*>(response->Get(1));
    EXPECT_EQ(payload->Count(), 2);
    // errWhy holds the exception message; the payload's second entry is not checked by name.
    EXPECT_EQ(kqtest::Describe(payload->Get(KQSTR("errWhy"))), "plain failure");
    EXPECT_EQ(payload->Get(KQSTR("partial")), nullptr);
}

TEST_F(HostTest, AbortEndsTheConnectionWithoutAResponse)
{
    Ref<INCService> service(NewService(1, 0));
    // "abort" makes the host close the connection without a response, so the client's read ends in
    // KQEndOfFile; the delegate records the reason text.
    EXPECT_THROW(service->Execute(INCRequest::Request(KQSTR("abort"))), io::KQEndOfFile);
    EXPECT_EQ(OnlyError(), "stop");
}

// Records each relayed report as "task=progress", with std::to_string's six decimal places.
class ProgressLog final : public INCListener {
public:
    void OnProgress(INCRequest*, data::IKQString* taskname, double progress) override
    {
        reports.push_back(Text(taskname) + "=" + std::to_string(progress));
    }
    std::vector<std::string> reports;
};

TEST_F(HostTest, ProgressIsThrottledAndRelayedInOrder)
{
    Ref<INCService> service(NewService(1, 0));
    // Ten quick reports: only the first goes out.
    INCRequest* quick = INCRequest::Request(KQSTR("progress"));
    quick->Params()->Set(KQSTR("count"), data::IKQNumber::Int(10));
    ProgressLog quickLog;
    INCResult* result = service->Execute(quick, &quickLog);
    EXPECT_EQ(result->Results()->Get(KQSTR("done")), data::IKQBool::True());
    EXPECT_EQ(quickLog.reports, (std::vector<std::string> { "step 1=0.100000" }));

    // Spaced reports all arrive, in order.
    INCRequest* slow = INCRequest::Request(KQSTR("progress"));
    slow->Params()->Set(KQSTR("count"), data::IKQNumber::Int(3));
    // With pauses between reports, each one passes the throttle, so all three arrive in order:
    // 1/3, 2/3 and 3/3.
    slow->Params()->Set(KQSTR("pause"), data::IKQBool::True());
    ProgressLog slowLog;
    service->Execute(slow, &slowLog);
    EXPECT_EQ(slowLog.reports, (std::vector<std::string> { "step 1=0.333333", "step 2=0.666667", "step 3=1.000000" }));

    // Without a listener the reports are dropped and the call still succeeds.
    EXPECT_EQ(service->Execute(quick)->Results()->Get(KQSTR("done")), data::IKQBool::True());
}

TEST_F(HostTest, BadProgressValues)
{
    // Delegate that only checks SetProgress's argument checks from inside a real call and records
    // what it saw.
    struct Capture final : public INCHost::IDelegate {
        data::IKQString* Id() override { return KQSTR("Capture"); }
        void Execute(INCHost::IRequest* request) override
        {
            // Values above 1 are rejected with KQIllegalArgument; the message holds the value as
            // printed with %f.
            message = kqtest::MessageOf<base::KQIllegalArgument>([&] { request->SetProgress(KQSTR("t"), 1.5); });
            nullThrows = [&] {
                try {
                    // A null task name must throw KQNullPtr rather than be relayed.
                    request->SetProgress(nullptr, 0.5);
                } catch (const base::KQNullPtr&) {
                    return true;
                }
                return false;
            }();
        }
        void NCommError(base::IKQException&) override { }
        std::string message;
        bool nullThrows = false;
    };
    auto capture = AdoptRef(new Capture());
    // Replaces the fixture's host with one using Capture: the old server is closed and its
    // connections drained before a new server is opened on the same pipe name.
    m_server->Close();
    WaitForConnections(0);
    m_host = INCHost::Host(capture);
    m_server = io::IKQPipeServer::StreamServer(PipeName(), 0, 0);
    m_host->RunAsServer(m_server);
    Ref<INCService> service(NewService(1, 0));
    service->Execute(INCRequest::Request(KQSTR("any")));
    EXPECT_EQ(capture->message, "NComm: Bad progress value: 1.500000");
    EXPECT_TRUE(capture->nullThrows);
    // Closes the connection normally so the host's worker ends before the fixture tears down.
    service->Dispose(false);
}

TEST_F(HostTest, UnknownCallsFailWithTheDelegatesException)
{
    Ref<INCService> service(NewService(1, 0));
    // The delegate's own exception for an unknown call reaches the client as an NCException
    // carrying its message.
    std::string message = kqtest::MessageOf<NCException>([&] { service->Execute(INCRequest::Request(KQSTR("kta.invoke"))); });
    EXPECT_EQ(message, "No such call 'kta.invoke'");
}

TEST_F(HostTest, RunServesAListOfChannelsAndWaits)
{
    // Two socket pairs served directly, without the pipe server.
    m_server->Close();
    WaitForConnections(0);
    std::vector<Ref<io::IKQChannel>> clients;
    data::IKQMutableList* served = data::IKQMutableList::List();
    for (int i = 0; i < 2; ++i) {
        std::string path = m_dir.File("pair" + std::to_string(i));
        // Each path gets its own server: the client end is opened by StreamPipe and the accepted
        // end is handed to the host.
        Ref<io::IKQPipeServer> server(io::IKQPipeServer::StreamServer(data::IKQString::UTF8String(path.c_str()), 0, 0));
        clients.emplace_back(io::IKQNamedPipe::StreamPipe(data::IKQString::UTF8String(path.c_str()), 3, 0, 0));
        served->Add(server->Accept());
    }
    std::atomic<bool> finished { false };
    // Run blocks until every served channel has ended, so it runs on its own thread with its own
    // autorelease pool.
    std::thread running([&] {
        base::AutoReleasePoolScope pool;
        m_host->Run(served);
        finished = true;
    });
    for (auto& client : clients) {
        io::IKQChannel* reader = io::IKQBufferedReader::Reader(client, 1024);
        io::IKQChannel* writer = io::IKQBufferedWriter::Writer(client, 1024);
        io::IKQSerializer* serializer = NCUtils::Connect(reader, writer);
        NCUtils::DoHandshake(serializer, NCUtils::HandshakeInfo());
        // A serialized null after the handshake ends each connection; Run returns only once both
        // have ended.
        serializer->Serialize(data::IKQNull::Null())->Flush();
    }
    running.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(m_host->ConnectionCount(), 0);
}

TEST_F(HostTest, AParkedCallIsAnsweredByAnotherThreadWithTheBytesItsWorkerWouldWrite)
{
    RawClient client = Handshaken();
    data::IKQMutableMap* params = data::IKQMutableMap::Map();
    params->Set(KQSTR("key"), KQSTR("value"));
    params->Set(KQSTR("number"), data::IKQNumber::Int(7));
    // The worker's own answer to "echo", byte for byte, is what PrepareAnswer makes.
    client.serializer->Serialize(Message(KQSTR("echo"), params))->Flush();
    // PrepareAnswer must produce the exact bytes the worker wrote for the echo, so the raw read is
    // compared with it byte for byte.
    INCHost::PreparedAnswer expected = INCHost::PrepareAnswer(params);
    std::vector<unsigned char> written(expected->size());
    client.pipe->ReadFully(written.data(), static_cast<long>(written.size()));
    EXPECT_EQ(written, *expected);

    // The delegate keeps a "park" request without answering it, so the worker returns without
    // writing anything.
    client.serializer->Serialize(Message(KQSTR("park"), data::IKQMutableMap::Map()))->Flush();
    Ref<INCHost::IRequest> parked = m_delegate->WaitForParked();
    ASSERT_TRUE(parked);
    data::IKQMutableMap* late = data::IKQMutableMap::Map();
    late->Set(KQSTR("late"), data::IKQBool::True());
    // The answer goes out from a thread that has nothing to do with the connection; SendPrepared
    // returns true when it was written.
    std::thread answering([&] { EXPECT_TRUE(parked->SendPrepared(INCHost::PrepareAnswer(late))); });
    answering.join();
    auto* response = dynamic_cast<data::IKQList*>(client.serializer->Deserialize());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(kqtest::Describe(response->Get(0)), "0");
    EXPECT_TRUE(response->Get(1)->Equals(late));
    // Once only; and the connection serves its next call as usual.
    EXPECT_FALSE(parked->SendPrepared(INCHost::PrepareAnswer(late)));
    // The connection then takes its next call as usual, so parking did not leave it stuck.
    client.serializer->Serialize(Message(KQSTR("echo"), params))->Flush();
    response = dynamic_cast<data::IKQList*>(client.serializer->Deserialize());
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->Get(1)->Equals(params));
}

TEST_F(HostTest, AParkedCallsAnswerLargerThanTheSocketTakesAtOnceArrivesWhole)
{
    RawClient client = Handshaken();
    client.serializer->Serialize(Message(KQSTR("park"), data::IKQMutableMap::Map()))->Flush();
    Ref<INCHost::IRequest> parked = m_delegate->WaitForParked();
    ASSERT_TRUE(parked);
    // Several megabytes: far more than a socket buffer, so the sender must
    // wait for the client to read.
    std::string text(3 * 1024 * 1024, 'x');
    // Varies every 4099th character so that a lost or shifted chunk changes the string and makes
    // Equals fail.
    for (std::size_t i = 0; i < text.size(); i += 4099)
        text[i] = static_cast<char>('a' + i % 26);
    data::IKQMutableMap* large = data::IKQMutableMap::Map();
    large->Set(KQSTR("data"), data::IKQString::UTF8String(text.data(), text.size()));
    INCHost::PreparedAnswer answer = INCHost::PrepareAnswer(large);
    std::atomic<bool> sent { false };
    // SendPrepared blocks until the client has read enough, so it runs on another thread while
    // this one deserializes.
    std::thread answering([&] { sent = parked->SendPrepared(answer); });
    data::IKQList* response = nullptr;
    try {
        response = dynamic_cast<data::IKQList*>(client.serializer->Deserialize());
    } catch (const base::IKQException& error) {
        // Failure is recorded rather than rethrown so the answering thread is still joined below.
        ADD_FAILURE() << "the answer was cut: " << kqtest::Describe(error.What());
    }
    answering.join();
    EXPECT_TRUE(sent);
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->Get(1)->Equals(large));
}

TEST_F(HostTest, AParkedCallWhoseClientHungUpTakesNoAnswer)
{
    {
        RawClient client = Handshaken();
        client.serializer->Serialize(Message(KQSTR("park"), data::IKQMutableMap::Map()))->Flush();
        ASSERT_TRUE(m_delegate->WaitForParked());
        // The client closes while its call is still parked; leaving the scope releases the rest of
        // the client.
        client.pipe->Close();
    }
    // The worker has gone with its connection; the call it left parked
    // answers nothing and touches nothing of it.
    ASSERT_TRUE(WaitForConnections(0));
    Ref<INCHost::IRequest> parked = m_delegate->WaitForParked();
    // Once the connection has ended, SendPrepared on the request it left parked returns false.
    EXPECT_FALSE(parked->SendPrepared(INCHost::PrepareAnswer(data::IKQMutableMap::Map())));
}

}

namespace {

// The entry `key` of an answer's payload, described.
std::string AnswerEntry(IKQType* answer, const char* key)
{
    auto* list = dynamic_cast<data::IKQList*>(answer);
    auto* payload = list && list->Count() == 2 ? dynamic_cast<data::IKQMap*>(list->Get(1)) : nullptr;
    IKQType* value = payload ? payload->Get(data::IKQString::UTF8String(key)) : nullptr;
    return value ? kqtest::Describe(value) : "<none>";
}

int ThreadsOfThisProcess()
{
    // Each thread of a Linux process has an entry under /proc/self/task, so the entry count is the
    // thread count.
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

}

TEST_F(HostTest, ConnectionsWaitingForTheirNextCallHoldNoThread)
{
    int before = ThreadsOfThisProcess();
    // Each of the 40 clients gets one echo answered and then sits idle on its connection.
    constexpr int kClients = 40;
    std::vector<RawClient> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Handshaken());
        data::IKQMutableMap* params = data::IKQMutableMap::Map();
        params->Set(KQSTR("client"), data::IKQNumber::Int(i));
        clients.back().serializer->Serialize(Message(KQSTR("echo"), params))->Flush();
        EXPECT_EQ(AnswerEntry(clients.back().serializer->Deserialize(), "client"), std::to_string(i));
    }
    ASSERT_TRUE(WaitForConnections(kClients));
    // A thread per connection would add 40; the host keeps a few.
    EXPECT_LT(ThreadsOfThisProcess() - before, 10);
    // Each still answers, in any order of clients.
    for (int i = kClients - 1; i >= 0; --i) {
        clients[i].serializer->Serialize(Message(INCHost::PingCall(), data::IKQMutableMap::Map()))->Flush();
        auto* answer = dynamic_cast<data::IKQList*>(clients[i].serializer->Deserialize());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(kqtest::Describe(answer->Get(0)), "0");
    }
    for (auto& client : clients)
        client.pipe->Close();
    EXPECT_TRUE(WaitForConnections(0));
    // With no connection left, the host's threads end.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return m_delegate->detached == m_delegate->attached; }));
    // The host's threads end with its last connection, bringing the count back to where it
    // started.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return ThreadsOfThisProcess() <= before; }));
}

TEST_F(HostTest, CallsSentTogetherAreAllAnsweredInOrder)
{
    RawClient client = Handshaken();
    // One write carries three calls and the end of transmission: the host
    // reads them at once and must not wait for more input to serve them.
    for (int i = 0; i < 3; ++i) {
        data::IKQMutableMap* params = data::IKQMutableMap::Map();
        params->Set(KQSTR("n"), data::IKQNumber::Int(i));
        // Not flushed: all three calls and the end marker go out in the single flush below.
        client.serializer->Serialize(Message(KQSTR("echo"), params));
    }
    client.serializer->Serialize(data::IKQNull::Null())->Flush();
    for (int i = 0; i < 3; ++i) {
        // Answers come back in the order the calls were sent, and the end marker was not taken for
        // more input to wait on.
        EXPECT_EQ(AnswerEntry(client.serializer->Deserialize(), "n"), std::to_string(i));
    }
    EXPECT_TRUE(WaitForConnections(0));
    EXPECT_EQ(m_delegate->errors, 0);
}

TEST_F(HostTest, BlockedCallsHoldUpNoOtherConnection)
{
    // More blocked calls than the host starts threads for at first.
    constexpr int kBlocked = 6;
    std::vector<RawClient> blocked;
    for (int i = 0; i < kBlocked; ++i) {
        blocked.push_back(Handshaken());
        // Each "block" call holds a serving thread inside the delegate until Unblock.
        blocked.back().serializer->Serialize(Message(KQSTR("block"), data::IKQMutableMap::Map()))->Flush();
    }
    // Waits until all six are inside the delegate, so the echoes below run while they block.
    ASSERT_TRUE(m_delegate->WaitForBlocked(kBlocked));
    // Every other connection is served while those calls block threads.
    for (int i = 0; i < 3; ++i) {
        RawClient other = Handshaken();
        data::IKQMutableMap* params = data::IKQMutableMap::Map();
        params->Set(KQSTR("i"), data::IKQNumber::Int(i));
        other.serializer->Serialize(Message(KQSTR("echo"), params))->Flush();
        // Each new connection is answered even though six calls hold threads.
        EXPECT_EQ(AnswerEntry(other.serializer->Deserialize(), "i"), std::to_string(i));
    }
    // Once released, every blocked call answers with its "unblocked" entry.
    m_delegate->Unblock();
    for (auto& client : blocked)
        EXPECT_EQ(AnswerEntry(client.serializer->Deserialize(), "unblocked"), kqtest::Describe(data::IKQBool::True()));
}
