#pragma once

#include "pkg/IXMLParser.h"

namespace pkg {

// The XML reader shipped with the library, over libxml2's SAX interface.
// Entities are not substituted, no DTD is loaded, nothing is fetched, and
// libxml2's diagnostics are swallowed. Stateless: one instance may serve
// every package of the process, from any thread.
class LibXml2Parser final : public IXMLParser {
public:
    LibXml2Parser();
    bool parse(const char* data, std::size_t size, IXMLParser_EventHandler& handler) override;

    // The process-wide instance used when no other parser is set.
    static LibXml2Parser& instance();
};

} // namespace pkg
