/*
 * Tests the XPath layer over a small fixed manifest. They cover absolute and relative expressions,
 * chained evaluation from results and nodes, and reading content, names, attributes and dumps.
 * They also cover the shared invalid node and result that stand in for anything missing. Malformed
 * documents and failing expressions must give invalid or empty results and write XPATH lines to
 * the default log, which CapturedLog redirects to a file for each such test. Entity declarations,
 * deep nesting and large documents check where the parser stops.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <cstring>

#include <kqfoundation/util/KQLog.h>
#include <merx/xml/XPath.h>
#include <merx/xml/XPathException.h>

using namespace kqfoundation;
using namespace merx::xml;

namespace {

// The manifest holds each shape the tests need: a root with an attribute, two B siblings told
// apart by id, mixed text and child content in the second B, a numeric element and an empty one.
const char* kManifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<A version="2">
  <B id="one">first</B>
  <B id="two">second<C>inner</C>tail</B>
  <D>4.5</D>
  <E/>
</A>)";

class XPathTest : public kqtest::PoolTest {
protected:
    // Parses a fresh evaluator on each call, so no state from one evaluator carries into the next
    // step.
    IXPathEvaluator* Manifest() { return IXPathEvaluator::Evaluator(kManifest); }

    static std::vector<std::string> Names(data::IKQList* nodes)
    {
        std::vector<std::string> names;
        // Each list entry is taken as a node; order is kept, so repeated names such as the two B
        // elements both appear.
        for (int32_t i = 0; i < nodes->Count(); ++i)
            names.push_back(kqtest::Text(dynamic_cast<IXPathNode*>(nodes->Get(i))->GetName()));
        return names;
    }
};

// Captures the default log into a file for the life of the object.
class CapturedLog {
public:
    // Saves the current default log so the destructor can put it back.
    CapturedLog()
        : m_previous(util::KQLog::Default())
    {
        util::IKQLog* log = util::IKQLog::FileLog(data::IKQString::UTF8String(m_dir.File("log").c_str()), false);
        // At ERROR level only error lines reach the file, so the tests search for error text
        // alone.
        log->SetLogLevel(util::IKQLog::ERROR);
        util::KQLog::SetDefault(log);
    }
    ~CapturedLog() { util::KQLog::SetDefault(m_previous); }
    std::string Text() { return kqtest::ReadFileBytes(m_dir.File("log")); }

private:
    kqtest::TempDir m_dir;
    Ref<util::IKQLog> m_previous;
};

TEST_F(XPathTest, AbsoluteAndRelativeExpressionsFindNodes)
{
    IXPathEvaluator* evaluator = Manifest();
    ASSERT_TRUE(evaluator->IsValid());
    // Absolute: the whole document; relative: from the root element.
    data::IKQList* absolute = evaluator->Evaluate(KQSTR("//A/B"))->GetNodes();
    EXPECT_EQ(Names(absolute), (std::vector<std::string> { "B", "B" }));
    data::IKQList* relative = evaluator->Evaluate(KQSTR("B"))->GetNodes();
    ASSERT_EQ(relative->Count(), 2);
    IXPathNode* second = dynamic_cast<IXPathNode*>(relative->Get(1));
    EXPECT_EQ(kqtest::Text(second->GetAttributeByName(KQSTR("id"))->GetContent()), "two");
    EXPECT_EQ(kqtest::Text(evaluator->Evaluate(KQSTR("D"))->GetFirstNode()->AsString()), "4.5");
    EXPECT_DOUBLE_EQ(evaluator->Evaluate(KQSTR("D"))->GetFirstNode()->AsNumber()->DoubleValue(), 4.5);
    // Nothing matches: a valid result without nodes.
    IXPathResult* none = evaluator->Evaluate(KQSTR("Z"));
    EXPECT_TRUE(none->IsValid());
    EXPECT_EQ(none->GetNodes()->Count(), 0);
    EXPECT_EQ(none->GetFirstNode(), IXPathNode::InvalidNode());
    // The context node is the root again after a nested evaluation.
    evaluator->Evaluate(KQSTR("B"))->GetFirstNode()->Evaluate(KQSTR("C"));
    // The nested evaluation moved into B; "E" resolves from A, giving one node, only if the
    // context was put back.
    EXPECT_EQ(evaluator->Evaluate(KQSTR("E"))->GetNodes()->Count(), 1);
}

TEST_F(XPathTest, ResultsAndNodesEvaluateRelativeToThemselves)
{
    IXPathEvaluator* evaluator = Manifest();
    IXPathResult* single = evaluator->Evaluate(KQSTR("B[@id='two']"));
    // A one-node result evaluates relative to that node, here finding C inside the second B.
    EXPECT_EQ(kqtest::Text(single->Evaluate(KQSTR("C"))->GetFirstNode()->AsString()), "inner");
    // Two nodes: no single context, the invalid result.
    EXPECT_EQ(evaluator->Evaluate(KQSTR("B"))->Evaluate(KQSTR("C")), IXPathResult::InvalidResult());
    IXPathNode* node = single->GetFirstNode();
    EXPECT_EQ(kqtest::Text(node->Evaluate(KQSTR("C"))->GetFirstNode()->GetContent()), "inner");
    EXPECT_EQ(kqtest::Text(node->Evaluate(KQSTR(".."))->GetFirstNode()->GetName()), "A");
    EXPECT_EQ(kqtest::Text(node->GetParent()->GetName()), "A");
    EXPECT_EQ(Names(node->GetParent()->GetChildrenByName(KQSTR("B"))), (std::vector<std::string> { "B", "B" }));
    EXPECT_EQ(node->GetChildrenByName(KQSTR("X"))->Count(), 0);
    EXPECT_EQ(Names(node->GetChildrenByName(KQSTR("C"))), (std::vector<std::string> { "C" }));
}

TEST_F(XPathTest, ContentStringsDumpsAndCopies)
{
    IXPathEvaluator* evaluator = Manifest();
    IXPathNode* two = evaluator->Evaluate(KQSTR("B[2]"))->GetFirstNode();
    // An element's content joins all descendant text in document order: "second", "inner", "tail".
    EXPECT_EQ(kqtest::Text(two->GetContent()), "secondinnertail");
    EXPECT_EQ(kqtest::Text(two->DumpNode()), "<B id=\"two\">second<C>inner</C>tail</B>");
    // A text node with following siblings stands for the rest of the content.
    IXPathNode* text = evaluator->Evaluate(KQSTR("B[2]/text()[1]"))->GetFirstNode();
    // The first text node's content equals the element's full content, while AsString gives only
    // that node's own text.
    EXPECT_EQ(kqtest::Text(text->GetContent()), "secondinnertail");
    EXPECT_EQ(kqtest::Text(text->AsString()), "second");
    char* copy = two->AsCString();
    EXPECT_STREQ(copy, "secondinnertail");
    delete[] copy;
    // Attributes.
    IXPathNode* id = two->GetAttributeByName(KQSTR("id"));
    EXPECT_TRUE(id->IsValid());
    EXPECT_EQ(kqtest::Text(id->GetName()), "id");
    EXPECT_EQ(kqtest::Text(id->AsString()), "two");
    // An attribute has no parent, attributes or children here, and evaluating from it gives the
    // invalid result.
    EXPECT_EQ(id->GetParent(), IXPathNode::InvalidNode());
    EXPECT_EQ(id->GetAttributeByName(KQSTR("id")), IXPathNode::InvalidNode());
    EXPECT_EQ(id->Evaluate(KQSTR(".")), IXPathResult::InvalidResult());
    EXPECT_EQ(id->GetChildrenByName(KQSTR("x"))->Count(), 0);
    char* attributeCopy = id->AsCString();
    EXPECT_STREQ(attributeCopy, "two");
    base::KQMalloc::Free(attributeCopy);
    // DumpNode on an attribute throws rather than returning text.
    EXPECT_EQ(kqtest::MessageOf<base::KQUnsupportedOperation>([&] { id->DumpNode(); }),
        "DumpNode can not be called on an attribute");
    IXPathNode* version = evaluator->Evaluate(KQSTR("/A"))->GetFirstNode()->GetAttributeByName(KQSTR("version"));
    // AsNumber reads the attribute text "2" as the number 2.
    EXPECT_EQ(version->AsNumber()->IntValue(), 2);
    // An attribute built with a null value is invalid, and its number and C-string views are null.
    IXPathNode* nullValue = IXPathNode::Attribute(KQSTR("n"), nullptr);
    EXPECT_FALSE(nullValue->IsValid());
    EXPECT_EQ(nullValue->AsNumber(), nullptr);
    EXPECT_EQ(nullValue->AsCString(), nullptr);
}

TEST_F(XPathTest, MissingThingsAreTheSharedInvalidObjects)
{
    IXPathEvaluator* evaluator = Manifest();
    IXPathNode* missing = evaluator->Evaluate(KQSTR("B"))->GetFirstNode()->GetAttributeByName(KQSTR("nope"));
    EXPECT_EQ(missing, IXPathNode::InvalidNode());
    EXPECT_FALSE(missing->IsValid());
    EXPECT_EQ(missing->GetContent(), nullptr);
    EXPECT_EQ(missing->GetName(), nullptr);
    EXPECT_EQ(missing->AsString(), nullptr);
    EXPECT_EQ(missing->DumpNode(), nullptr);
    EXPECT_EQ(missing->AsCString(), nullptr);
    EXPECT_EQ(missing->AsNumber(), nullptr);
    // The invalid node returns itself for parent and attribute lookups, so chained calls on
    // missing things stay on the invalid node.
    EXPECT_EQ(missing->GetParent(), missing);
    EXPECT_EQ(missing->GetAttributeByName(KQSTR("x")), missing);
    EXPECT_EQ(missing->GetChildrenByName(KQSTR("x"))->Count(), 0);
    EXPECT_TRUE(missing->IsImmortal());
    // Evaluating from the invalid node or the invalid result throws KQIllegalState, unlike an
    // invalid evaluator, which returns the invalid result.
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { missing->Evaluate(KQSTR("x")); }),
        "Can't evalute an invalide node.");
    IXPathResult* invalid = IXPathResult::InvalidResult();
    EXPECT_FALSE(invalid->IsValid());
    EXPECT_EQ(invalid->GetNodes()->Count(), 0);
    EXPECT_EQ(invalid->GetFirstNode(), missing);
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalState>([&] { invalid->Evaluate(KQSTR("x")); }),
        "Can't evaluate an invalide result.");
    // The root element's parent is the document; the document has none.
    IXPathNode* document = evaluator->Evaluate(KQSTR("/A"))->GetFirstNode()->GetParent();
    EXPECT_TRUE(document->IsValid());
    EXPECT_EQ(document->GetParent(), missing);
}

TEST_F(XPathTest, MalformedTextGivesAnInvalidEvaluatorAndLogsXPathLines)
{
    CapturedLog log;
    // Each text fails differently: an unclosed element, an empty string, plain text, an undefined
    // entity, two root elements, and a declaration with no element.
    const char* texts[] = { "<A><B></A>", "", "not xml at all", "<A>&undefined;</A>", "<A/><B/>", "<?xml version=\"1.0\"?>" };
    for (const char* text : texts) {
        IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(text);
        EXPECT_FALSE(evaluator->IsValid()) << text;
        IXPathResult* result = evaluator->Evaluate(KQSTR("//A"));
        EXPECT_EQ(result, IXPathResult::InvalidResult()) << text;
        EXPECT_EQ(result->GetFirstNode(), IXPathNode::InvalidNode()) << text;
    }
    // A null text also gives an invalid evaluator.
    EXPECT_FALSE(IXPathEvaluator::Evaluator(nullptr)->IsValid());
    std::string logged = log.Text();
    EXPECT_NE(logged.find(" : ERROR XPATH "), std::string::npos) << logged;
    // AssertValid throws XPathException with the caller's message for an invalid or null
    // evaluator, and returns a valid one unchanged.
    EXPECT_EQ(kqtest::MessageOf<XPathException>([&] {
        XPathException::AssertValid(IXPathEvaluator::Evaluator("<broken"), KQSTR("manifest is broken"));
    }), "manifest is broken");
    EXPECT_EQ(kqtest::MessageOf<XPathException>([&] { XPathException::AssertValid(nullptr, KQSTR("none")); }), "none");
    IXPathEvaluator* good = Manifest();
    EXPECT_EQ(XPathException::AssertValid(good, KQSTR("unused")), good);
}

TEST_F(XPathTest, AFailingExpressionIsLoggedAndHoldsNoNodes)
{
    CapturedLog log;
    // An unfinished expression leaves the result valid but empty, unlike an invalid evaluator,
    // whose results are the shared invalid result.
    IXPathResult* result = Manifest()->Evaluate(KQSTR("//B[@id="));
    EXPECT_TRUE(result->IsValid());
    EXPECT_EQ(result->GetNodes()->Count(), 0);
    EXPECT_EQ(result->GetFirstNode(), IXPathNode::InvalidNode());
    // Not a node set at all.
    IXPathResult* count = Manifest()->Evaluate(KQSTR("count(//B)"));
    // count() yields a number rather than a node set, so the result exposes no nodes.
    EXPECT_EQ(count->GetNodes()->Count(), 0);
    EXPECT_EQ(count->GetFirstNode(), IXPathNode::InvalidNode());
    EXPECT_NE(log.Text().find("XPATH "), std::string::npos) << log.Text();
}

TEST_F(XPathTest, EntityDeclarationsAreRefusedNeverExpanded)
{
    CapturedLog log;
    kqtest::TempDir dir;
    std::string secretFile = dir.File("secret.txt");
    kqtest::WriteFileBytes(secretFile, "top-secret");
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE A [<!ENTITY a \"aaaaaaaaaa\">";
    // Each of the ten entities b to k repeats the previous one ten times, so &k; would expand to
    // 10^10 copies of a, 10^11 characters. Refusal has to happen at the declaration, before any
    // expansion.
    for (char name = 'b'; name <= 'k'; ++name) {
        std::string previous(1, static_cast<char>(name - 1));
        bomb += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&" + previous + ";";
        bomb += "\">";
    }
    bomb += "]><A>&k;</A>";
    // Besides that nesting, the texts declare an external file entity, an external URL entity, a
    // parameter entity, an unparsed entity and one tiny internal entity, so even a small
    // declaration is refused.
    std::string texts[] = {
        bomb,
        "<!DOCTYPE A [<!ENTITY x SYSTEM \"file://" + secretFile + "\">]><A>&x;</A>",
        "<!DOCTYPE A [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><A>&x;</A>",
        "<!DOCTYPE A [<!ENTITY % p SYSTEM \"file://" + secretFile + "\"> %p;]><A/>",
        "<!DOCTYPE A [<!ENTITY small \"ok\">]><A>&small;</A>",
        "<!DOCTYPE A [<!NOTATION n SYSTEM \"x\"><!ENTITY u SYSTEM \"x\" NDATA n>]><A/>",
    };
    for (const std::string& text : texts) {
        IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(text.c_str());
        EXPECT_FALSE(evaluator->IsValid()) << text.substr(0, 80);
    }
    EXPECT_NE(log.Text().find("XPATH Entity declaration refused: "), std::string::npos) << log.Text();
    // An external DTD is never read: its entity stays unexpanded.
    kqtest::WriteFileBytes(dir.File("outside.dtd"), "<!ENTITY leak \"top-secret\">");
    std::string outside = "<!DOCTYPE A SYSTEM \"file://" + dir.File("outside.dtd") + "\"><A>[&leak;]</A>";
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(outside.c_str());
    // Rejecting the document passes too; only a parsed one is checked for the file's text.
    if (evaluator->IsValid()) {
        data::IKQString* content = evaluator->Evaluate(KQSTR("/A"))->GetFirstNode()->GetContent();
        EXPECT_EQ(kqtest::Text(content).find("top-secret"), std::string::npos);
    }
    // A document type without entities is fine.
    EXPECT_TRUE(IXPathEvaluator::Evaluator("<!DOCTYPE A [<!ELEMENT A ANY>]><A>x</A>")->IsValid());
}

TEST_F(XPathTest, DeepAndHugeDocumentsStayBounded)
{
    CapturedLog log;
    // Nesting deeper than the parser allows is refused, not recursed into.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    EXPECT_FALSE(IXPathEvaluator::Evaluator(deep.c_str())->IsValid());
    // A large but ordinary document parses.
    std::string large = "<A>";
    // 20000 sibling B elements numbered from 0, so the last one holds "19999".
    for (int i = 0; i < 20000; ++i)
        large += "<B>" + std::to_string(i) + "</B>";
    large += "</A>";
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(large.c_str());
    ASSERT_TRUE(evaluator->IsValid());
    EXPECT_EQ(evaluator->Evaluate(KQSTR("B"))->GetNodes()->Count(), 20000);
    EXPECT_EQ(kqtest::Text(evaluator->Evaluate(KQSTR("B[last()]"))->GetFirstNode()->AsString()), "19999");
}

}
