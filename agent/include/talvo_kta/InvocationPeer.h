#pragma once
// The agent's answer on the service pipe: the generic "kta.invoke" calls of
// the client library's Invoke and InvokeAsync. A call names a function
// ("kta.function") and passes it a text ("kta.request"); the answer is the
// text "response":
//
//   "echo"     the request text, unchanged
//   "version"  <?xml …?><genericResponse status="ok"> <product>Ostrel</product> <version>4.0.0</version></genericResponse>
//   other      <?xml …?><genericResponse status="error"> <message>Unknown function: …</message></genericResponse>
//
// "status" is 0 with a function's answer and -1 with an error document.
// Other call names on this pipe fail the call (KQUnsupportedOperation).
// Execute runs on the host's worker threads, several at once; it keeps no
// state of its own.

#include <talvo_kta/RequestGate.h>
#include <talvo_kta/IRequest.h>

namespace talvo_kta {

class InvocationPeer final : public INCHost::IDelegate {
public:
    static constexpr const char* kInvokeCall = "kta.invoke";

    explicit InvocationPeer(RequestGate& gate) : m_gate(gate) { }

    IKQString* Id() override;
    void Execute(INCHost::IRequest* call) override;
    void NCommError(kqfoundation::base::IKQException& error) override;

    // The document a client also builds for its own failures: the message's
    // five XML characters escaped (autoreleased).
    static IKQString* ErrorDocument(IKQString* message);
    static IKQString* VersionDocument();

private:
    RequestGate& m_gate;
};

}
