// Feeds arbitrary bytes to the XPath helper as a document, queries it the
// way the update and messaging code do and walks every node found; the same
// bytes go to the version parser. A version failure must be
// KQIllegalArgument; anything else (a crash, a sanitizer report, a foreign
// exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/util/KQLog.h>
#include <merx/extension/Version.h>
#include <merx/xml/XPath.h>

using namespace kqfoundation;
using namespace merx::xml;

namespace {

// Larger inputs only slow the search down; the parser's own limits are
// exercised by the tests.
constexpr size_t kMaxInput = 64 * 1024;

const char* kExpressions[] = {
    "result", "targetSpecifier", "destinations", "//destinations", "endPoint", "endPointId",
    "//extension", "//extension/@version", "/*", "//*", "//text()", "..", "*[1]", "//@*",
};

void Walk(IXPathNode* node, int depth)
{
    if (depth > 3)
        return;
    node->IsValid();
    node->GetName();
    node->GetContent();
    node->AsString();
    node->AsNumber();
    delete[] node->AsCString();
    node->GetParent()->GetName();
    node->GetAttributeByName(KQSTR("id"))->GetContent();
    node->DumpNode();
    IKQList* children = node->GetChildrenByName(KQSTR("endPoint"));
    for (int32_t i = 0; i < children->Count() && i < 4; ++i)
        Walk(static_cast<IXPathNode*>(children->Get(i)), depth + 1);
}

void FuzzXPath(const std::string& text)
{
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(text.c_str());
    for (const char* expression : kExpressions) {
        IXPathResult* result = evaluator->Evaluate(KQStringLiteral(expression));
        IKQList* nodes = result->GetNodes();
        for (int32_t i = 0; i < nodes->Count() && i < 8; ++i)
            Walk(static_cast<IXPathNode*>(nodes->Get(i)), 0);
        IXPathNode* first = result->GetFirstNode();
        if (first->IsValid())
            first->Evaluate(KQSTR("endPointId"))->GetFirstNode()->AsString();
        if (nodes->Count() == 1)
            result->Evaluate(KQSTR("*"))->GetNodes();
    }
}

void FuzzVersion(const uint8_t* bytes, size_t size)
{
    data::IKQString* text = nullptr;
    try {
        text = data::IKQString::String(reinterpret_cast<const char*>(bytes), size, util::IKQEncoding::UTF8());
    } catch (const base::IKQException&) {
        return;
    }
    try {
        merx::extension::IVersion* version = merx::extension::IVersion::Version(text);
        version->ToString();
        merx::extension::IVersion* again = merx::extension::IVersion::Version(version->ToString());
        if (!version->IsEqual(again) || version->IsGreater(again) || version->IsLesser(again))
            __builtin_trap(); // A description parses back to an equal version.
    } catch (const base::KQIllegalArgument&) {
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libxml2's complaints about hostile input are expected: keep them quiet.
    util::KQLog::Default()->SetLogLevel(util::IKQLog::OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > kMaxInput)
        return 0;
    base::AutoReleasePoolScope pool;
    FuzzXPath(std::string(reinterpret_cast<const char*>(bytes), size));
    FuzzVersion(bytes, size);
    return 0;
}
