#pragma once
// Turns the elements of a configuration document into values, one handler
// per element name.

#include <kqfoundation/ambry/Dom.h>
#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::ambry {

class ConfigParser {
public:
    class Handler final : public IKQType {
    public:
        // Parses one element into a value (autoreleased).
        using ParseFunction = IKQType* (*)(const Dom::Node& element);

        Handler(base::immortal_t tag, ParseFunction parse) : IKQType(tag), m_parse(parse) { }
        IKQType* Parse(const Dom::Node& element) const { return m_parse(element); }

    private:
        ParseFunction m_parse;
    };

    // The value of the whole document (autoreleased).
    static IKQType* ParseDocument(const Dom& document);
    // The value of one value element, by its name (autoreleased).
    static IKQType* ParseValue(const Dom::Node& element);
};

}
