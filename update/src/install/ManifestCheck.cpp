/*
 * Checks that a downloaded update manifest is well-formed XML whose root element is ZorbManifest.
 * When it is not, it returns a sentence saying why, adding the parser's line and message when
 * parsing failed.
 */
#include "install/ManifestCheck.h"

#include <merx/xml/XPath.h>

#include <libxml/xmlerror.h>

namespace talvo_kta {

namespace {

constexpr const char* kRootElement = "ZorbManifest";

// The parser's own account of the first error of the last parse on this
// thread, or "" when it left none.
std::string ParserError()
{
    const xmlError* error = xmlGetLastError();
    if (!error || !error->message)
        return {};
    std::string message = error->message;
    // Trailing newlines and spaces are dropped so the message closes neatly inside the
    // parentheses.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return " (line " + std::to_string(error->line) + ": " + message + ")";
}

}

std::string ZorbManifestProblem(IKQString* text)
{
    if (!text || text->IsEmpty())
        return "the manifest is empty";
    // Clears any earlier error so ParserError cannot report one left by a previous parse on this
    // thread.
    xmlResetLastError();
    merx::xml::IXPathEvaluator* evaluator = merx::xml::IXPathEvaluator::Evaluator(text->UTF8String());
    if (!evaluator->IsValid())
        return "not well-formed XML" + ParserError();
    IKQString* root = evaluator->Evaluate(KQSTR("/*"))->GetFirstNode()->GetName();
    const std::string name = root ? root->UTF8String() : std::string();
    if (name != kRootElement)
        return "the root element is <" + name + ">, not <" + kRootElement + ">";
    return {};
}

}
