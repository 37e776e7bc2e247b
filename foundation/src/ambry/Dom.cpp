/*
 * Provides a read-only DOM over libxml2, used through a leased table of library calls.
 * CreateDocument parses bytes with network access and diagnostics off, and keeps the tree only if
 * the parse was well formed. The Dom then owns both the tree and the lease. Nodes are views
 * holding a raw node pointer and the call table, valid only while their Dom lives, and a NodeList
 * is a vector snapshot of one node's children. Text joins text and CDATA children and turns
 * unsubstituted entity references into characters or back into literal &name; text.
 */
#include <kqfoundation/ambry/Dom.h>

#include <cstring>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/util/IKQEncoding.h>
#include <kqfoundation/xml/LibXml2.h>

namespace kqfoundation::ambry {

namespace {

// Substituting nothing and loading nothing: entity references stay
// references, external entities and DTDs are never fetched, and the
// parser's own limits on depth, text size and entity amplification stay on.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// Caps the reference name, '#' included. A longer one, even with leading zeros, is kept as a
// literal reference.
constexpr std::size_t kLongestCharacterReference = 15;

xmlNode* AsNode(void* node)
{
    return static_cast<xmlNode*>(node);
}

void AppendUTF8(impl::UTF16Builder& out, const xmlChar* text)
{
    // Null text appends nothing.
    if (text)
        out.Append(reinterpret_cast<const char*>(text), std::strlen(reinterpret_cast<const char*>(text)), util::IKQEncoding::UTF8());
}

void AppendCodePoint(impl::UTF16Builder& out, unsigned long codePoint)
{
    // Code points above U+FFFF become a surrogate pair. For U+1F600: minus 0x10000 gives 0xF600,
    // so the units are 0xD83D and 0xDE00.
    if (codePoint > 0xFFFF) {
        codePoint -= 0x10000;
        out.AppendUnit(static_cast<unsigned short>(0xD800 + (codePoint >> 10)));
        out.AppendUnit(static_cast<unsigned short>(0xDC00 + (codePoint & 0x3FF)));
    } else {
        out.AppendUnit(static_cast<unsigned short>(codePoint));
    }
}

// "#65" or "#x41" (at most 15 characters) as a code point; false otherwise.
bool ParseCharacterReference(const char* name, unsigned long& codePoint)
{
    std::size_t length = std::strlen(name);
    if (length < 2 || length > kLongestCharacterReference || name[0] != '#')
        return false;
    // Only a lowercase 'x' marks hex, so "#X41" fails and stays a literal reference.
    bool hex = name[1] == 'x';
    const char* digits = name + (hex ? 2 : 1);
    if (!*digits)
        return false;
    unsigned long value = 0;
    for (const char* c = digits; *c; ++c) {
        int digit;
        if (*c >= '0' && *c <= '9')
            digit = *c - '0';
        else if (hex && *c >= 'a' && *c <= 'f')
            digit = *c - 'a' + 10;
        else if (hex && *c >= 'A' && *c <= 'F')
            digit = *c - 'A' + 10;
        else
            return false;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
        // Checked after every digit, so the value stays within 0x10FFFF and cannot overflow;
        // "#x110000" is refused.
        if (value > 0x10FFFF)
            return false;
    }
    codePoint = value;
    return true;
}

void AppendEntityReference(impl::UTF16Builder& out, const char* name)
{
    static constexpr struct {
        const char* name;
        char character;
    } kPredefined[] = { { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "apos", '\'' }, { "quot", '"' } };
    // The five predefined entities are tried first; each becomes one ASCII unit.
    for (const auto& entity : kPredefined) {
        if (std::strcmp(name, entity.name) == 0) {
            out.AppendUnit(static_cast<unsigned char>(entity.character));
            return;
        }
    }
    unsigned long codePoint = 0;
    if (ParseCharacterReference(name, codePoint)) {
        AppendCodePoint(out, codePoint);
        return;
    }
    // Any other name, including an unparsable character reference, is written back as &name;
    // because entities are never substituted.
    out.AppendUnit('&');
    out.Append(name, std::strlen(name), util::IKQEncoding::UTF8());
    out.AppendUnit(';');
}

void IgnoreGenericError(void*, const char*, ...)
{
}

void IgnoreStructuredError(void*, xmlError*)
{
}

// Keeps libxml2 from printing its diagnostics (encoding errors, for one,
// bypass the parser's own quiet options) while a document is parsed on this
// thread; the handlers are per thread and restored afterwards, so other users
// of libxml2 in the process keep theirs.
class QuietErrors {
public:
    // Saves this thread's current generic and structured handlers and their contexts before
    // installing the no-op ones.
    explicit QuietErrors(const xml::LibXml2Calls& calls)
        : m_calls(calls)
        , m_generic(*calls.genericError())
        , m_genericContext(*calls.genericErrorContext())
        , m_structured(*calls.structuredError())
        , m_structuredContext(*calls.structuredErrorContext())
    {
        calls.setGenericErrorFunc(nullptr, IgnoreGenericError);
        calls.setStructuredErrorFunc(nullptr, IgnoreStructuredError);
    }
    // Puts back all four saved values, so nested guards unwind in reverse order.
    ~QuietErrors()
    {
        m_calls.setGenericErrorFunc(m_genericContext, m_generic);
        m_calls.setStructuredErrorFunc(m_structuredContext, m_structured);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    const xml::LibXml2Calls& m_calls;
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
};

}

// --- Dom ---

Dom* Dom::CreateDocument(data::IKQData* bytes)
{
    base::KQAssert::CheckNotNull(bytes);
    // The lease moves into the Dom, so the calls stay available as long as the tree.
    auto lease = std::make_unique<xml::LibXml2Lease>();
    const xml::LibXml2Calls& calls = lease->Calls();
    xmlDoc* document = nullptr;
    bool wellFormed = false;
    {
        // Quiet only for the parse; errors raised later go to the handlers that were in place
        // before.
        QuietErrors quiet(calls);
        xmlParserCtxt* context = calls.newParserCtxt();
        if (!context)
            base::KQOutOfMemory::Throw();
        document = calls.ctxtReadMemory(context, reinterpret_cast<const char*>(bytes->BytePtr()), bytes->Length(),
            nullptr, nullptr, kParseOptions);
        // Read before the context that holds it is freed. A returned tree is still refused if the
        // parse was not well formed.
        wellFormed = context->wellFormed;
        calls.freeParserCtxt(context);
    }
    // Freed by this scope until the new Dom owns it (failure or no memory).
    auto freeDoc = [&calls](xmlDoc* doc) { calls.freeDoc(doc); };
    // owned is declared after lease, so if anything below throws, the tree is freed while the
    // calls are still leased.
    std::unique_ptr<xmlDoc, decltype(freeDoc)> owned(document, freeDoc);
    if (!owned || !wellFormed)
        base::IKQException::Throw("Failed to parse XML");
    Dom* dom = new Dom(std::move(lease), owned.get());
    // Released only once the Dom exists, so a failing new leaves the tree to owned.
    owned.release();
    return dom;
}

Dom::Dom(std::unique_ptr<xml::LibXml2Lease> lease, void* document)
    : m_lease(std::move(lease))
    , m_document(document)
{
}

Dom::~Dom()
{
    // Runs before the m_lease member is destroyed, so the calls are still valid here.
    m_lease->Calls().freeDoc(static_cast<xmlDoc*>(m_document));
}

Dom::Node Dom::Document() const
{
    return Node(m_document, &m_lease->Calls());
}

// --- NodeList ---

Dom::Node Dom::NodeList::Get(int32_t index) const
{
    // An out-of-range index fails the assertion instead of reading past the vector.
    base::KQAssert::CheckIndex(index, Count());
    return m_nodes[static_cast<std::size_t>(index)];
}

// --- Node ---

Dom::NodeList Dom::Node::Children() const
{
    NodeList list;
    if (m_node) {
        // Every child kind is listed, text and comments included. A null node gives an empty list.
        for (xmlNode* child = AsNode(m_node)->children; child; child = child->next)
            list.m_nodes.push_back(Node(child, m_calls));
    }
    return list;
}

data::IKQString* Dom::Node::Name() const
{
    xmlNode* node = AsNode(m_node);
    // Non-elements, the document node included, have the empty string as their name.
    if (!node || node->type != XML_ELEMENT_NODE)
        return data::IKQString::String();
    impl::UTF16BuilderT<64> name;
    // A prefixed element reads as "prefix:local". The namespace URI plays no part.
    if (node->ns && node->ns->prefix) {
        AppendUTF8(name, node->ns->prefix);
        name.AppendUnit(':');
    }
    AppendUTF8(name, node->name);
    return name.ToString();
}

bool Dom::Node::IsElement(data::IKQString* name) const
{
    xmlNode* node = AsNode(m_node);
    if (!node || node->type != XML_ELEMENT_NODE)
        return false;
    // A null name matches any element; otherwise the full name, prefix included, must be equal.
    return !name || name->Equals(Name());
}

data::IKQString* Dom::Node::Attribute(data::IKQString* name) const
{
    base::KQAssert::CheckNotNull(name);
    xmlNode* node = AsNode(m_node);
    if (!node || node->type != XML_ELEMENT_NODE)
        return nullptr;
    // getProp returns a copy. The Free guard releases it after the string is built, even if
    // building throws.
    xmlChar* value = m_calls->getProp(node, reinterpret_cast<const xmlChar*>(name->UTF8String()));
    if (!value)
        return nullptr;
    struct Free {
        const xml::LibXml2Calls* calls;
        xmlChar* value;
        ~Free() { calls->Free(value); }
    } free { m_calls, value };
    return data::IKQString::UTF8String(reinterpret_cast<const char*>(value));
}

data::IKQString* Dom::Node::Text() const
{
    impl::UTF16BuilderT<128> text;
    if (m_node) {
        // Only direct children count, so text inside nested elements is left out.
        for (xmlNode* child = AsNode(m_node)->children; child; child = child->next) {
            switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                AppendUTF8(text, child->content);
                break;
            case XML_ENTITY_REF_NODE:
                AppendEntityReference(text, reinterpret_cast<const char*>(child->name));
                break;
            default:
                break;
            }
        }
    }
    return text.ToString();
}

}
