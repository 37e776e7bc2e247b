// The agent's peer on the service pipe: the "kta.invoke" calls of the client
// library's Invoke and InvokeAsync, spoken to over the messaging protocol.

#include "AgentFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <thread>

#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/ncomm/NCException.h>

using namespace kqfoundation;
using namespace kqfoundation::ncomm;

namespace {

// XML declaration that opens every version answer and error document; echo answers come back
// without it, as the first two rows show.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One kta.invoke call and the answer it must get: the response text is compared exactly, and
// status is 0 for echo and version and -1 for every error document.
struct InvokeRow {
    const char* function; // null: not sent
    const char* request;  // null: not sent
    std::string response;
    int status;
};

// Lets SCOPED_TRACE(row) name a failing row by its function, printing "(no function)" for the row
// that sends none instead of streaming a null pointer.
std::ostream& operator<<(std::ostream& out, const InvokeRow& row)
{
    return out << (row.function ? row.function : "(no function)");
}

// Echo returns the request byte for byte, markup characters and UTF-8 included, and a missing
// request as "". Version ignores the request. Function names are case-sensitive ("ECHO" fails),
// and an unknown name is escaped into the message, so < becomes &lt; and " becomes &quot;.
const InvokeRow kInvokeRows[] = {
    { "echo", "hello <world> & 'you' \xC3\xA9\xE2\x82\xAC", "hello <world> & 'you' \xC3\xA9\xE2\x82\xAC", 0 },
    { "echo", nullptr, "", 0 },
    { "version", "ignored", kHead + "<genericResponse status=\"ok\"> <product>Ostrel</product> <version>" OSTREL_VERSION
                                    "</version></genericResponse>", 0 },
    { "nope", "x", kHead + "<genericResponse status=\"error\"> <message>Unknown function: nope</message></genericResponse>", -1 },
    { "<a \"b\">&'", "x",
        kHead + "<genericResponse status=\"error\"> <message>Unknown function: &lt;a &quot;b&quot;&gt;&amp;&apos;</message></genericResponse>",
        -1 },
    { "ECHO", "x", kHead + "<genericResponse status=\"error\"> <message>Unknown function: ECHO</message></genericResponse>", -1 },
    { nullptr, "x",
        kHead + "<genericResponse status=\"error\"> <message>The call names no function (kta.function)</message></genericResponse>",
        -1 },
};

class ServicePipeTest : public kqtest::AgentFixture {
protected:
    // Builds a kta.invoke request for service "svc.test"; a null function or request leaves that
    // parameter out, which the rows use to send calls that lack one.
    static INCRequest* Invoke(const char* function, const char* request)
    {
        INCRequest* call = INCRequest::Request(KQSTR("kta.invoke"));
        call->Params()->Set(KQSTR("kta.serviceId"), KQSTR("svc.test"));
        if (function)
            call->Params()->Set(KQSTR("kta.function"), data::IKQString::UTF8String(function));
        if (request)
            call->Params()->Set(KQSTR("kta.request"), data::IKQString::UTF8String(request));
        return call;
    }

    // Repeats an NCOMM_PING until one succeeds, counting any IKQException as not yet serving; the
    // result is whatever kqtest::WaitUntil reports when it gives up.
    bool WaitUntilServicePipeServes(INCService* client)
    {
        return kqtest::WaitUntil([&] {
            try {
                base::AutoReleasePoolScope pool;
                client->Execute(INCRequest::Request(KQSTR("NCOMM_PING")));
                return true;
            } catch (const base::IKQException&) {
                return false;
            }
        });
    }
};

TEST_F(ServicePipeTest, InvokeAnswersEchoVersionAndAnErrorDocumentForTheRest)
{
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> client(NewServiceClient(1));
    ASSERT_TRUE(WaitUntilServicePipeServes(client));
    for (const InvokeRow& row : kInvokeRows) {
        SCOPED_TRACE(row);
        base::AutoReleasePoolScope pool;
        INCRequest* call = Invoke(row.function, row.request);
        // As InvokeAsync sends it: the token changes nothing.
        call->Params()->Set(KQSTR("kta.asyncToken"), KQSTR("7"));
        // The answer's Results map holds the text under "response" and a number under "status".
        data::IKQMap* results = client->Execute(call)->Results();
        EXPECT_EQ(kqtest::Text(dynamic_cast<data::IKQString*>(results->Get(KQSTR("response")))), row.response);
        auto* status = dynamic_cast<data::IKQNumber*>(results->Get(KQSTR("status")));
        // Stops here, so a missing or non-number status is never dereferenced.
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->IntValue(), row.status);
    }
}

TEST_F(ServicePipeTest, OtherCallsFailAndTheControlPipeKnowsNoInvoke)
{
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    Ref<INCService> service(NewServiceClient(1));
    ASSERT_TRUE(WaitUntilServicePipeServes(service));
    try {
        service->Execute(INCRequest::Request(KQSTR("kta_start_jvm")));
        ADD_FAILURE() << "the call did not fail";
    } catch (const NCException& error) {
        EXPECT_EQ(kqtest::Text(error.Reason()), "kqfoundation::base::KQUnsupportedOperation");
        // The pipe rejects any call other than kta.invoke and NCOMM_PING, and the error names the
        // call that failed.
        EXPECT_EQ(kqtest::Text(error.What()), "No function for call 'kta_start_jvm' on the service pipe");
    }
    // The connection stays usable after a failed call.
    EXPECT_EQ(kqtest::Text(dynamic_cast<data::IKQString*>(
                  service->Execute(Invoke("echo", "still here"))->Results()->Get(KQSTR("response")))),
        "still here");
    // NewClient connects to the control pipe, which has no request creator for kta.invoke, so the
    // call fails before it reaches any function.
    Ref<INCService> control(NewClient(1));
    std::string message = kqtest::MessageOf<NCException>([&] { control->Execute(Invoke("echo", "x")); });
    EXPECT_EQ(message, "No RequestCreator for call 'kta.invoke' found");
}

TEST_F(ServicePipeTest, AConnectedServiceClientKeepsTheAgentAlive)
{
    // An idle check every second, so the 2.5 s sleep spans at least two checks that must find the
    // service client.
    pid_t agent = StartAgent(1.0);
    Ref<INCService> client(NewServiceClient(1));
    ASSERT_TRUE(WaitUntilServicePipeServes(client));
    // Idle checks pass while the client stays connected on the service pipe only.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(IsRunning(agent));
    client->Dispose(false);
    // With its last client gone, the agent ends at the next idle check with exit status 0.
    EXPECT_EQ(WaitForExit(agent), 0);
    EXPECT_FALSE(std::filesystem::exists(ServicePipe())); // The socket file went with it.
}

TEST_F(ServicePipeTest, TheServicePipeCanBeLeftToAnotherPeer)
{
    // A servicepipe value of 0 in systemProperties turns the service pipe off, so the agent
    // neither creates nor removes that socket file.
    WriteConfig(kqtest::ConfigXml(
        "<kqentry key=\"workingDir\"><kqstring>[APPDATA]/Talvo/Ostrel4</kqstring></kqentry>"
        "<kqentry key=\"systemProperties\"><kqmap><kqentry key=\"servicepipe\"><kqint>0</kqint></kqentry></kqmap></kqentry>"));
    // Another peer's socket file stays untouched.
    kqtest::WriteFileBytes(ServicePipe(), "another peer");
    StartAgent();
    ASSERT_TRUE(WaitUntilServing());
    // The agent serves on the control pipe, yet the file at the service pipe's path is left as
    // written.
    EXPECT_EQ(kqtest::ReadFileBytes(ServicePipe()), "another peer");
}

}
