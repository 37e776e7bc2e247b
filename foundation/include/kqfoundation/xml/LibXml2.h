#pragma once
// libxml2, loaded when XML is first read rather than with the program: an
// agent that only carries events maps neither it nor the Unicode library it
// brings. Every call into libxml2 goes through these tables, so a program
// linking this code does not link libxml2 itself.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>
#include <libxml/xpath.h>

namespace kqfoundation::xml {

// member, libxml2's name
#define KQ_LIBXML2_CALLS(X)                                   \
    X(initParser, xmlInitParser)                              \
    X(cleanupParser, xmlCleanupParser)                        \
    X(newParserCtxt, xmlNewParserCtxt)                        \
    X(freeParserCtxt, xmlFreeParserCtxt)                      \
    X(ctxtReadMemory, xmlCtxtReadMemory)                      \
    X(ctxtReadDoc, xmlCtxtReadDoc)                            \
    X(stopParser, xmlStopParser)                              \
    X(freeDoc, xmlFreeDoc)                                    \
    X(docGetRootElement, xmlDocGetRootElement)                \
    X(getProp, xmlGetProp)                                    \
    X(nodeGetContent, xmlNodeGetContent)                      \
    X(nodeDump, xmlNodeDump)                                  \
    X(bufferCreate, xmlBufferCreate)                          \
    X(bufferFree, xmlBufferFree)                              \
    X(bufferContent, xmlBufferContent)                        \
    X(bufferLength, xmlBufferLength)                          \
    X(setGenericErrorFunc, xmlSetGenericErrorFunc)            \
    X(thrDefSetGenericErrorFunc, xmlThrDefSetGenericErrorFunc) \
    X(setStructuredErrorFunc, xmlSetStructuredErrorFunc)      \
    X(genericError, __xmlGenericError)                        \
    X(genericErrorContext, __xmlGenericErrorContext)          \
    X(structuredError, __xmlStructuredError)                  \
    X(structuredErrorContext, __xmlStructuredErrorContext)    \
    X(xpathNewContext, xmlXPathNewContext)                    \
    X(xpathFreeContext, xmlXPathFreeContext)                  \
    X(xpathEvalExpression, xmlXPathEvalExpression)            \
    X(xpathFreeObject, xmlXPathFreeObject)                    \
    X(xpathCastNodeToString, xmlXPathCastNodeToString)        \
    X(xpathCastNodeToNumber, xmlXPathCastNodeToNumber)        \
    X(newTextWriterMemory, xmlNewTextWriterMemory)            \
    X(freeTextWriter, xmlFreeTextWriter)                      \
    X(textWriterWriteBase64, xmlTextWriterWriteBase64)        \
    X(textWriterFlush, xmlTextWriterFlush)

struct LibXml2Calls {
#define KQ_LIBXML2_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
    KQ_LIBXML2_CALLS(KQ_LIBXML2_MEMBER)
#undef KQ_LIBXML2_MEMBER

    // libxml2's deallocator is a variable of the library, read at each call
    // as the library's own code reads it.
    xmlFreeFunc* freeFunction = nullptr;
    void Free(void* memory) const { (*freeFunction)(memory); }
};

// The calls of libxml2 loaded for the rest of the process: the first call
// loads it. KQException "XML support is unavailable: <reason>" when it
// cannot be loaded.
const LibXml2Calls& KeptLibXml2();

// libxml2 loaded while the lease lives. When the last lease ends and nobody
// has asked for it to be kept, its global state is released and it leaves
// the process again: for a reader used once, at start, on one thread. A lease
// taken on another thread than the one that loaded the library keeps it for
// good (that thread's state in it can only be freed when the thread ends).
// What the libraries cache beyond their own clean-up (ICU's converters, when
// a document declared an encoding that needs one) stays allocated and
// unreachable after unloading: a few kilobytes per load, so not for loading
// and unloading again and again.
// KQException as KeptLibXml2() when it cannot be loaded.
class LibXml2Lease {
public:
    LibXml2Lease();
    ~LibXml2Lease();
    LibXml2Lease(const LibXml2Lease&) = delete;
    LibXml2Lease& operator=(const LibXml2Lease&) = delete;

    const LibXml2Calls& Calls() const { return *m_calls; }

private:
    const LibXml2Calls* m_calls;
};

}
