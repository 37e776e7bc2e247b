#include "XPathObjects.h"

namespace merx::xml {

namespace {

// What the parser was told about the document while reading it.
struct ParseGuard {
    bool refused = false;
};

// Any entity declaration ends the parse: nothing is ever substituted or
// loaded, so expansion bombs and external entities cannot take effect.
void RefuseEntity(void* userData, const xmlChar* name)
{
    auto* parser = static_cast<xmlParserCtxt*>(userData);
    static_cast<ParseGuard*>(parser->_private)->refused = true;
    parser->wellFormed = 0;
    XPathErrorHandler::xmlErrorFunc(&XPathErrorHandler::handler, "Entity declaration refused: %s\n",
        name ? reinterpret_cast<const char*>(name) : "");
    Xml().stopParser(parser);
}

void RefuseParsedEntity(void* userData, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    RefuseEntity(userData, name);
}

void RefuseUnparsedEntity(void* userData, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*)
{
    RefuseEntity(userData, name);
}

// The parsed document, or null when the text is not a well-formed document
// or declares an entity.
xmlDoc* ReadDocument(const char* text)
{
    const kqfoundation::xml::LibXml2Calls& xml = Xml();
    xmlParserCtxt* parser = xml.newParserCtxt();
    if (!parser)
        kqfoundation::base::KQOutOfMemory::Throw();
    ParseGuard guard;
    parser->_private = &guard;
    parser->sax->entityDecl = RefuseParsedEntity;
    parser->sax->unparsedEntityDecl = RefuseUnparsedEntity;
    xmlDoc* document = xml.ctxtReadDoc(parser, reinterpret_cast<const xmlChar*>(text), nullptr, "UTF-8",
        XML_PARSE_COMPACT | XML_PARSE_NONET);
    bool wellFormed = parser->wellFormed != 0;
    xml.freeParserCtxt(parser);
    XPathErrorHandler::Flush();
    if (document && (guard.refused || !wellFormed || !xml.docGetRootElement(document))) {
        xml.freeDoc(document);
        document = nullptr;
    }
    return document;
}

}

xmlXPathObject* EvaluateAt(xmlXPathContext* context, xmlNode* node, IKQString* expression)
{
    // The engine may leave its own context node behind; every evaluation
    // starts from the one asked for and leaves the context as it found it.
    xmlNode* previous = context->node;
    context->node = node;
    xmlXPathObject* result = Xml().xpathEvalExpression(reinterpret_cast<const xmlChar*>(expression->UTF8String()), context);
    context->node = previous;
    XPathErrorHandler::Flush();
    return result;
}

IXPathEvaluator* IXPathEvaluator::Evaluator(const char* xmlText)
{
    return kqfoundation::KQAutoRelease<IXPathEvaluator>(new XPathEvaluator(xmlText));
}

XPathEvaluator::XPathEvaluator(const char* xmlText)
{
    if (!xmlText)
        return;
    xmlDoc* document = ReadDocument(xmlText);
    if (!document)
        return;
    m_context = Xml().xpathNewContext(document);
    if (!m_context) {
        Xml().freeDoc(document);
        return;
    }
    m_context->node = Xml().docGetRootElement(document);
    m_valid = 1;
}

XPathEvaluator::~XPathEvaluator()
{
    if (m_context) {
        xmlDoc* document = m_context->doc;
        Xml().xpathFreeContext(m_context);
        Xml().freeDoc(document);
    }
}

IXPathResult* XPathEvaluator::Evaluate(IKQString* expression)
{
    kqfoundation::base::KQAssert::CheckNotNull(expression);
    if (!m_valid || !m_context)
        return IXPathResult::InvalidResult();
    return IXPathResult::Result(this, m_context, EvaluateAt(m_context, m_context->node, expression));
}

}
