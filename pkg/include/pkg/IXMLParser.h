#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pkg {

using XMLAttributes = std::vector<std::pair<std::string, std::string>>;

// Receives the events of one parse. Returning false refuses the event, which
// stops the parse.
class IXMLParser_EventHandler {
public:
    virtual ~IXMLParser_EventHandler() = default;
    // Element names are local names (without namespace prefix).
    virtual bool startElement(const std::string& name, const XMLAttributes& attributes) = 0;
    virtual bool endElement(const std::string& name) = 0;
    // The text between two element events, delivered in one piece.
    virtual bool characterData(const std::string& text) = 0;
};

// A pluggable XML reader for the package's properties file. It must not load
// anything from the network or from external entities.
class IXMLParser {
public:
    virtual ~IXMLParser() = default;
    // True when the whole document was read and every event accepted.
    virtual bool parse(const char* data, std::size_t size, IXMLParser_EventHandler& handler) = 0;
};

} // namespace pkg
