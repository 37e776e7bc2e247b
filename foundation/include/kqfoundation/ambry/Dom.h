#pragma once
// A thin, read-only view of a parsed XML tree. Nodes and node lists are
// views: they stay valid while their document lives.

#include <memory>
#include <vector>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::xml {
struct LibXml2Calls;
class LibXml2Lease;
}

namespace kqfoundation::ambry {

class Dom final : public IKQType {
public:
    class NodeList;

    class Node {
    public:
        Node() = default;

        bool IsNull() const { return !m_node; }
        NodeList Children() const;
        // The qualified name of an element; the empty string for other nodes.
        data::IKQString* Name() const;
        // True for an element, of the given name when one is given.
        bool IsElement(data::IKQString* name) const;
        // The attribute's value with entities replaced, or null when absent.
        data::IKQString* Attribute(data::IKQString* name) const;
        // The text of the direct children: text and CDATA in order, the five
        // predefined entities and character references as their characters,
        // other entity references as "&name;". Comments, processing
        // instructions and nested elements add nothing.
        data::IKQString* Text() const;

    private:
        friend class Dom;
        Node(void* node, const xml::LibXml2Calls* calls) : m_node(node), m_calls(calls) { }
        void* m_node = nullptr; // The parser's node.
        const xml::LibXml2Calls* m_calls = nullptr; // The document's.
    };

    class NodeList {
    public:
        int32_t Count() const { return static_cast<int32_t>(m_nodes.size()); }
        // KQOutOfRange outside [0, Count()).
        Node Get(int32_t index) const;

    private:
        friend class Node;
        std::vector<Node> m_nodes;
    };

    // Parses the bytes; owned. KQException "Failed to parse XML" when they
    // are not a well-formed document.
    static Dom* CreateDocument(data::IKQData* bytes);

    ~Dom() override;
    // The document node: its children are the top-level nodes.
    Node Document() const;

private:
    Dom(std::unique_ptr<xml::LibXml2Lease> lease, void* document);
    std::unique_ptr<xml::LibXml2Lease> m_lease; // The parser stays loaded while its tree lives.
    void* m_document; // Owned.
};

}
