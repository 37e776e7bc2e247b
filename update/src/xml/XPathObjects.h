#pragma once
// The classes behind the XPath interfaces.

#include <kqfoundation/xml/LibXml2.h>

#include <merx/xml/XPath.h>

namespace merx::xml {

class XPathEvaluator final : public IXPathEvaluator {
public:
    explicit XPathEvaluator(const char* xmlText);
    ~XPathEvaluator() override;

    IXPathResult* Evaluate(IKQString* expression) override;
    bool IsValid() override { return m_valid != 0; }

private:
    xmlXPathContext* m_context = nullptr; // Owns its document.
    uint8_t m_valid = 0;
};

class XPathResult final : public IXPathResult {
public:
    XPathResult(IXPathEvaluator* evaluator, xmlXPathContext* context, xmlXPathObject* result);
    ~XPathResult() override;

    IXPathResult* Evaluate(IKQString* expression) override;
    bool IsValid() override { return true; }
    IKQList* GetNodes() override;
    IXPathNode* GetFirstNode() override;

private:
    xmlXPathContext* m_context;
    xmlXPathObject* m_result;
    Ref<IXPathEvaluator> m_evaluator; // Keeps the document alive.
};

class XPathInvalidResult final : public IXPathResult {
public:
    using IXPathResult::IXPathResult;
    IXPathResult* Evaluate(IKQString* expression) override;
    bool IsValid() override { return false; }
    IKQList* GetNodes() override;
    IXPathNode* GetFirstNode() override { return IXPathNode::InvalidNode(); }
};

class XPathNode final : public IXPathNode {
public:
    XPathNode(IXPathEvaluator* evaluator, xmlXPathContext* context, xmlNode* node);

    IXPathResult* Evaluate(IKQString* expression) override;
    bool IsValid() override { return m_node != nullptr; }
    IKQString* GetName() override { return m_name.Get(); }
    IXPathNode* GetAttributeByName(IKQString* name) override;
    IXPathNode* GetParent() override;
    IKQString* GetContent() override;
    IKQList* GetChildrenByName(IKQString* name) override;
    IKQString* AsString() override;
    IKQString* DumpNode() override;
    // Allocated with array new: the caller frees it with delete[].
    char* AsCString() override;
    IKQNumber* AsNumber() override;

private:
    Ref<IKQString> m_name;
    xmlNode* m_node;
    xmlXPathContext* m_context;
    Ref<IXPathEvaluator> m_evaluator;
};

class XPathAttr final : public IXPathNode {
public:
    XPathAttr(IKQString* name, IKQString* value);

    IXPathResult* Evaluate(IKQString*) override { return IXPathResult::InvalidResult(); }
    bool IsValid() override { return m_value != nullptr; }
    IKQString* GetName() override { return m_name.Get(); }
    IXPathNode* GetAttributeByName(IKQString*) override { return InvalidNode(); }
    IXPathNode* GetParent() override { return InvalidNode(); }
    IKQString* GetContent() override { return m_value.Get(); }
    IKQList* GetChildrenByName(IKQString* name) override;
    IKQString* AsString() override { return m_value.Get(); }
    IKQString* DumpNode() override;
    // Allocated with KQMalloc::Malloc: the caller frees it with KQMalloc::Free.
    char* AsCString() override;
    IKQNumber* AsNumber() override;

private:
    Ref<IKQString> m_name;
    Ref<IKQString> m_value;
};

class XPathInvalidNode final : public IXPathNode {
public:
    using IXPathNode::IXPathNode;
    IXPathResult* Evaluate(IKQString* expression) override;
    bool IsValid() override { return false; }
    IKQString* GetName() override { return nullptr; }
    IXPathNode* GetAttributeByName(IKQString*) override { return this; }
    IXPathNode* GetParent() override { return this; }
    IKQString* GetContent() override { return nullptr; }
    IKQList* GetChildrenByName(IKQString* name) override;
    IKQString* AsString() override { return nullptr; }
    IKQString* DumpNode() override { return nullptr; }
    char* AsCString() override { return nullptr; }
    IKQNumber* AsNumber() override { return nullptr; }
};

// Routes libxml2's messages to the default log as "XPATH …" error lines.
class XPathErrorHandler {
public:
    static XPathErrorHandler handler;
    static void xmlErrorFunc(void* context, const char* format, ...);
    // Installs the function for the calling thread and as the default of new threads.
    static void Install(const kqfoundation::xml::LibXml2Calls& calls);
    // Writes out a message of this thread that libxml2 left without a line end.
    static void Flush();
};

// libxml2's calls, loaded by the first use here; from then on libxml2's
// messages reach the log.
const kqfoundation::xml::LibXml2Calls& Xml();

// Evaluates with `node` as context node, restoring the context's own afterwards.
xmlXPathObject* EvaluateAt(xmlXPathContext* context, xmlNode* node, IKQString* expression);

// libxml2's UTF-8 text as a string (null for null); autoreleased.
IKQString* FromXmlText(const xmlChar* text);

}
