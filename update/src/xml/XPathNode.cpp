/*
 * Implements the node side of the XPath interfaces. XPathNode wraps a libxml2 node of an
 * evaluator's document, XPathAttr holds copies of an attribute's name and value, and one shared
 * XPathInvalidNode stands for a node that is missing. XPathNode keeps a reference to its evaluator
 * so that the document outlives the node. Each string libxml2 allocates is copied into an
 * IKQString and freed at once.
 */
#include "XPathObjects.h"

#include <cstring>

#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/util/KQLog.h>

namespace merx::xml {

using kqfoundation::base::KQAssert;
using kqfoundation::data::IKQMutableList;

namespace {

// Copies libxml2's text (which it allocated) into a string and frees it.
IKQString* TakeXmlText(xmlChar* text)
{
    if (!text)
        return nullptr;
    // The guard frees libxml2's buffer when the function returns, after FromXmlText has made its
    // copy, and also when that copy throws.
    struct Free {
        xmlChar* text;
        ~Free() { Xml().Free(text); }
    } owner { text };
    return FromXmlText(text);
}

}

IXPathNode* IXPathNode::Node(IXPathEvaluator* evaluator, _xmlXPathContext* context, _xmlNode* node)
{
    KQAssert::CheckNotNull(evaluator);
    KQAssert::CheckNotNull(context);
    KQAssert::CheckNotNull(node);
    // Namespace nodes of a node set are not nodes of the tree (libxml2 gives
    // them another layout): nothing can be asked of them.
    if (node->type == XML_NAMESPACE_DECL)
        return IXPathNode::InvalidNode();
    return kqfoundation::KQAutoRelease<IXPathNode>(new XPathNode(evaluator, context, node));
}

IXPathNode* IXPathNode::InvalidNode()
{
    // Every call returns the same instance.
    static kqfoundation::base::KQStaticInstance<XPathInvalidNode> s_instance;
    return s_instance.Get();
}

IXPathNode* IXPathNode::Attribute(IKQString* name, IKQString* value)
{
    return kqfoundation::KQAutoRelease<IXPathNode>(new XPathAttr(name, value));
}

// --- XPathNode ---

XPathNode::XPathNode(IXPathEvaluator* evaluator, xmlXPathContext* context, xmlNode* node)
    : m_node(node)
    , m_context(context)
    , m_evaluator(evaluator)
{
    KQAssert::CheckNotNull(evaluator);
    KQAssert::CheckNotNull(context);
    KQAssert::CheckNotNull(node);
    // A node without a name leaves m_name empty, so GetName returns null.
    if (node->name)
        m_name = FromXmlText(node->name);
}

IXPathResult* XPathNode::Evaluate(IKQString* expression)
{
    try {
        // Only KQException is caught; it is logged and turned into the invalid result.
        return IXPathResult::Result(m_evaluator, m_context, EvaluateAt(m_context, m_node, expression));
    } catch (const kqfoundation::base::KQException&) {
        kqfoundation::util::KQLog::Error("Exception occured during XPath evaluation");
        return IXPathResult::InvalidResult();
    }
}

IXPathNode* XPathNode::GetAttributeByName(IKQString* name)
{
    KQAssert::CheckNotNull(name);
    // getProp returns a copy allocated by libxml2, or null when the attribute is absent;
    // TakeXmlText frees the copy.
    xmlChar* value = Xml().getProp(m_node, reinterpret_cast<const xmlChar*>(name->UTF8String()));
    if (!value)
        return IXPathNode::InvalidNode();
    return IXPathNode::Attribute(name, TakeXmlText(value));
}

IXPathNode* XPathNode::GetParent()
{
    if (!m_node->parent)
        return IXPathNode::InvalidNode();
    return IXPathNode::Node(m_evaluator, m_context, m_node->parent);
}

IKQString* XPathNode::GetContent()
{
    IKQString* content = TakeXmlText(Xml().nodeGetContent(m_node));
    // Other node types, and a text node that is the last of its siblings, return only their own
    // content.
    if (m_node->type != XML_TEXT_NODE || !m_node->next)
        return content;
    // A text node stands for the rest of its parent's content.
    kqfoundation::data::IKQMutableString* all = kqfoundation::data::IKQMutableString::String();
    if (content)
        all->Append(content);
    // Each later sibling adds its content, elements included, so in <p>a<b>c</b>d</p> the text
    // node "a" gives "acd".
    for (xmlNode* sibling = m_node->next; sibling; sibling = sibling->next) {
        if (IKQString* more = TakeXmlText(Xml().nodeGetContent(sibling)))
            all->Append(more);
    }
    return all->ToImmutable();
}

IKQList* XPathNode::GetChildrenByName(IKQString* name)
{
    KQAssert::CheckNotNull(name);
    IKQMutableList* children = IKQMutableList::List();
    // Only an element has element children to match; any other node gets an empty list.
    if (m_node->type != XML_ELEMENT_NODE)
        return children;
    const char* wanted = name->UTF8String();
    for (xmlNode* child = m_node->children; child; child = child->next) {
        // Names are compared byte for byte with the node's local name, so prefixes and namespaces
        // play no part.
        if (child->type == XML_ELEMENT_NODE && child->name
            && std::strcmp(reinterpret_cast<const char*>(child->name), wanted) == 0)
            children->Add(IXPathNode::Node(m_evaluator, m_context, child));
    }
    return children;
}

IKQString* XPathNode::AsString()
{
    return TakeXmlText(Xml().xpathCastNodeToString(m_node));
}

char* XPathNode::AsCString()
{
    // The text is copied into array-new memory, so the caller never frees libxml2's allocation.
    xmlChar* text = Xml().xpathCastNodeToString(m_node);
    if (!text)
        return nullptr;
    std::size_t length = std::strlen(reinterpret_cast<const char*>(text));
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    Xml().Free(text);
    return copy;
}

IKQNumber* XPathNode::AsNumber()
{
    return IKQNumber::Double(Xml().xpathCastNodeToNumber(m_node));
}

IKQString* XPathNode::DumpNode()
{
    xmlBuffer* buffer = Xml().bufferCreate();
    if (!buffer)
        return nullptr;
    struct Free {
        xmlBuffer* buffer;
        ~Free() { Xml().bufferFree(buffer); }
    } owner { buffer };
    // A negative result means the dump failed; the guard still frees the buffer.
    if (Xml().nodeDump(buffer, m_node->doc, m_node, 0, 0) < 0)
        return nullptr;
    const xmlChar* text = Xml().bufferContent(buffer);
    if (!text)
        return nullptr;
    // The buffer's length is passed along, so the copy takes exactly the dumped bytes.
    return IKQString::UTF8String(reinterpret_cast<const char*>(text), static_cast<std::size_t>(Xml().bufferLength(buffer)));
}

// --- XPathAttr ---

XPathAttr::XPathAttr(IKQString* name, IKQString* value)
    : m_name(name ? kqfoundation::AdoptRef(name->Copy()) : Ref<IKQString>())
    , m_value(value ? kqfoundation::AdoptRef(value->Copy()) : Ref<IKQString>())
{
}

IKQList* XPathAttr::GetChildrenByName(IKQString*)
{
    return IKQMutableList::List();
}

IKQString* XPathAttr::DumpNode()
{
    kqfoundation::base::KQUnsupportedOperation::Throw("DumpNode can not be called on an attribute");
}

char* XPathAttr::AsCString()
{
    // An attribute without a value gives null, as the invalid node does.
    if (!m_value)
        return nullptr;
    const char* text = m_value->UTF8String();
    std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(kqfoundation::base::KQMalloc::Malloc(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

IKQNumber* XPathAttr::AsNumber()
{
    if (!m_value)
        return nullptr;
    return IKQNumber::Double(m_value->DoubleValue());
}

// --- XPathInvalidNode ---

IXPathResult* XPathInvalidNode::Evaluate(IKQString*)
{
    // An invalid node throws when asked to evaluate, whereas its other accessors return null or an
    // empty list.
    kqfoundation::base::KQIllegalState::Throw("Can't evalute an invalide node.");
}

IKQList* XPathInvalidNode::GetChildrenByName(IKQString*)
{
    return IKQMutableList::List();
}

}
