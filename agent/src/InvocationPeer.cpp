/*
 * Answers requests on the service pipe. Execute accepts only the invoke call, reads a function
 * name and a request text from the call's parameters, and writes a numeric status and a response
 * string into the call's results. "echo" returns the request text, and "version" returns a fixed
 * XML document carrying OSTREL_VERSION. A missing or unknown function gets status -1 and an XML
 * error document with its message escaped. The whole of Execute runs while a RequestGate pass is
 * held, and communication errors are only logged.
 */
#include <talvo_kta/InvocationPeer.h>

#include <kqfoundation/data/IKQMutableString.h>

#ifndef OSTREL_VERSION
#error "OSTREL_VERSION is the product's version text"
#endif

namespace talvo_kta {

using kqfoundation::data::IKQMutableString;
using kqfoundation::util::IKQLog;

namespace {

constexpr const char* kDocumentStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Copies text into document one UTF-16 unit at a time, replacing the five XML special characters
// with entities, so "a<b" becomes "a&lt;b"; a null text appends nothing.
void AppendEscaped(IKQMutableString* document, IKQString* text)
{
    int32_t length = text ? text->Length() : 0;
    for (int32_t i = 0; i < length; ++i) {
        unsigned short unit = text->Get(i);
        switch (unit) {
        case '"': document->Append(KQSTR("&quot;")); break;
        case '&': document->Append(KQSTR("&amp;")); break;
        case '\'': document->Append(KQSTR("&apos;")); break;
        case '<': document->Append(KQSTR("&lt;")); break;
        case '>': document->Append(KQSTR("&gt;")); break;
        default: document->AppendChar(unit);
        }
    }
}

// Sets both keys the caller reads back; Execute passes 0 on success and -1 on every error.
void Answer(INCHost::IRequest* call, int32_t status, IKQString* response)
{
    call->Results()->Set(KQSTR("status"), IKQNumber::Int(status));
    call->Results()->Set(KQSTR("response"), response);
}

}

IKQString* InvocationPeer::Id()
{
    return ClassName();
}

IKQString* InvocationPeer::ErrorDocument(IKQString* message)
{
    IKQMutableString* document = IKQMutableString::String();
    document->Append(KQStringLiteral(kDocumentStart));
    document->Append(KQSTR("<genericResponse status=\"error\"> <message>"));
    // The message can carry the client's own function name, so it is escaped before it goes inside
    // the element.
    AppendEscaped(document, message);
    document->Append(KQSTR("</message></genericResponse>"));
    return document->ToImmutable();
}

IKQString* InvocationPeer::VersionDocument()
{
    // The version text is inserted unescaped; the #error above makes the build fail if it is not
    // defined.
    return IKQString::Format("%s<genericResponse status=\"ok\"> <product>Ostrel</product> <version>%s</version></genericResponse>",
        kDocumentStart, OSTREL_VERSION);
}

void InvocationPeer::Execute(INCHost::IRequest* call)
{
    // The pass lives until Execute returns, so the check, the dispatch and the answer all happen
    // inside the gate.
    RequestGate::Pass pass(m_gate, RequestGate::Pass::WhenClosed::Refuse);
    if (!call->Call()->Equals(KQStringLiteral(kInvokeCall)))
        kqfoundation::base::KQUnsupportedOperation::Throw("No function for call '%@' on the service pipe", call->Call());
    IKQMap* params = call->Params();
    // dynamic_cast gives null for an absent or non-string parameter, so either case falls into the
    // "names no function" branch.
    auto* function = dynamic_cast<IKQString*>(params->Get(KQSTR("kta.function")));
    auto* request = dynamic_cast<IKQString*>(params->Get(KQSTR("kta.request")));
    if (!function) {
        Answer(call, -1, ErrorDocument(KQSTR("The call names no function (kta.function)")));
    } else if (function->Equals(KQSTR("echo"))) {
        // With no request text, echo answers with an empty string rather than a null response.
        Answer(call, 0, request ? request : KQSTR(""));
    } else if (function->Equals(KQSTR("version"))) {
        Answer(call, 0, VersionDocument());
    } else {
        Answer(call, -1, ErrorDocument(IKQString::Format("Unknown function: %@", function)));
    }
}

void InvocationPeer::NCommError(kqfoundation::base::IKQException& error)
{
    error.Log(IKQLog::ERROR);
}

}
