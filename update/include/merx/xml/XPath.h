#pragma once
// XPath over libxml2, as reference-counted objects. Where a node or a result
// is expected, nothing is ever null: absent things are the shared invalid
// node and invalid result, which answer every question with "nothing".
//
// Documents are parsed without network access and with entity declarations
// refused: a document that declares any entity (an expansion bomb, an
// external entity) gives an invalid evaluator. Objects of one document are
// used by one thread at a time; the two invalid singletons are immutable.

#include <kqfoundation/kqfoundation.h>

struct _xmlXPathContext;
struct _xmlXPathObject;
struct _xmlNode;

namespace merx::xml {

using kqfoundation::IKQType;
using kqfoundation::Ref;
using kqfoundation::data::IKQList;
using kqfoundation::data::IKQNumber;
using kqfoundation::data::IKQString;

class IXPathResult;
class IXPathNode;

class IXPathEvaluator : public IKQType {
public:
    using IKQType::IKQType;
    // Relative expressions start at the root element, absolute ones ("//…")
    // search the whole document; an invalid evaluator gives the invalid result.
    virtual IXPathResult* Evaluate(IKQString* expression) = 0;
    // False when the text was null or not a well-formed document.
    virtual bool IsValid() = 0;

    // Parses UTF-8 text (null: an invalid evaluator); autoreleased.
    static IXPathEvaluator* Evaluator(const char* xmlText);
};

class IXPathResult : public IKQType {
public:
    using IKQType::IKQType;
    // Relative to the result's node when it holds exactly one; otherwise the invalid result.
    virtual IXPathResult* Evaluate(IKQString* expression) = 0;
    virtual bool IsValid() = 0;
    // A new list of IXPathNode in document order (empty when there are none).
    virtual IKQList* GetNodes() = 0;
    // The first node, or the invalid node.
    virtual IXPathNode* GetFirstNode() = 0;

    // Takes ownership of `result` (may be null); autoreleased.
    static IXPathResult* Result(IXPathEvaluator* evaluator, _xmlXPathContext* context, _xmlXPathObject* result);
    // The one process-wide invalid result.
    static IXPathResult* InvalidResult();
};

class IXPathNode : public IKQType {
public:
    using IKQType::IKQType;
    // Relative to this node.
    virtual IXPathResult* Evaluate(IKQString* expression) = 0;
    virtual bool IsValid() = 0;
    virtual IKQString* GetName() = 0;
    // An attribute node, or the invalid node when there is no such attribute.
    virtual IXPathNode* GetAttributeByName(IKQString* name) = 0;
    virtual IXPathNode* GetParent() = 0;
    // The text content (null when there is none).
    virtual IKQString* GetContent() = 0;
    // A new list of the element children of exactly that name, in document order.
    virtual IKQList* GetChildrenByName(IKQString* name) = 0;
    // The XPath string value (null when there is none).
    virtual IKQString* AsString() = 0;
    // The node as XML text, without indentation (null when it cannot be written).
    virtual IKQString* DumpNode() = 0;
    // The string value as UTF-8 bytes the caller frees (see each class for how).
    virtual char* AsCString() = 0;
    virtual IKQNumber* AsNumber() = 0;

    // Evaluator, context and node must be non-null (KQNullPtr otherwise); autoreleased.
    static IXPathNode* Node(IXPathEvaluator* evaluator, _xmlXPathContext* context, _xmlNode* node);
    // The one process-wide invalid node.
    static IXPathNode* InvalidNode();
    // An attribute by name and value (value may be null); autoreleased.
    static IXPathNode* Attribute(IKQString* name, IKQString* value);
};

}
