#include "pkg/LibXml2Parser.h"

#include <climits>
#include <mutex>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace pkg {

namespace {

// Character data is collected between element events and handed over in
// one piece, so that text split by libxml2 (around entity references, at
// buffer edges) reaches the handler whole.
struct ParseContext {
    explicit ParseContext(IXMLParser_EventHandler& eventHandler) : handler(eventHandler) {}

    IXMLParser_EventHandler& handler;
    xmlParserCtxtPtr parser = nullptr;
    std::string text;
    bool refused = false;

    bool flushText()
    {
        if (text.empty())
            return true;
        bool accepted = handler.characterData(text);
        text.clear();
        return accepted;
    }

    void refuse()
    {
        refused = true;
        xmlStopParser(parser);
    }
};

ParseContext& contextOf(void* user)
{
    return *static_cast<ParseContext*>(user);
}

std::string toString(const xmlChar* text)
{
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

void onStartElement(void* user, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                    int attributeCount, int, const xmlChar** attributes)
{
    ParseContext& context = contextOf(user);
    if (context.refused)
        return;
    if (!context.flushText())
        return context.refuse();
    XMLAttributes list;
    // Five pointers per attribute: local name, prefix, URI, value start, value end.
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** attribute = attributes + 5 * i;
        list.emplace_back(toString(attribute[0]),
                          std::string(reinterpret_cast<const char*>(attribute[3]),
                                      static_cast<std::size_t>(attribute[4] - attribute[3])));
    }
    if (!context.handler.startElement(toString(localName), list))
        context.refuse();
}

void onEndElement(void* user, const xmlChar* localName, const xmlChar*, const xmlChar*)
{
    ParseContext& context = contextOf(user);
    if (context.refused)
        return;
    if (!context.flushText() || !context.handler.endElement(toString(localName)))
        context.refuse();
}

void onCharacters(void* user, const xmlChar* text, int length)
{
    ParseContext& context = contextOf(user);
    if (!context.refused && length > 0)
        context.text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// A document type could declare entities; properties files have none.
void onInternalSubset(void* user, const xmlChar*, const xmlChar*, const xmlChar*)
{
    contextOf(user).refuse();
}

xmlEntityPtr onGetEntity(void*, const xmlChar*)
{
    return nullptr;
}

void onStructuredError(void*, xmlErrorPtr)
{
    // Malformed input is reported through the parse result, not printed.
}

} // namespace

LibXml2Parser::LibXml2Parser()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
}

LibXml2Parser& LibXml2Parser::instance()
{
    static LibXml2Parser parser;
    return parser;
}

bool LibXml2Parser::parse(const char* data, std::size_t size, IXMLParser_EventHandler& handler)
{
    if (size > INT_MAX)
        return false;
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    sax.cdataBlock = onCharacters;
    sax.internalSubset = onInternalSubset;
    sax.getEntity = onGetEntity;
    sax.serror = onStructuredError;

    // The context is the callbacks' user data (not the parser itself), so
    // libxml2 has no way back to its own entity table either.
    ParseContext context(handler);
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, &context, nullptr, 0, nullptr);
    if (!parser)
        return false;
    context.parser = parser;
    // No network, no DTD loading, no entity substitution, no printed errors.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    int result = xmlParseChunk(parser, data, static_cast<int>(size), 1);
    bool wellFormed = parser->wellFormed != 0;
    if (parser->myDoc) {
        xmlFreeDoc(parser->myDoc);
        parser->myDoc = nullptr;
    }
    xmlFreeParserCtxt(parser);
    return result == 0 && wellFormed && !context.refused;
}

} // namespace pkg
