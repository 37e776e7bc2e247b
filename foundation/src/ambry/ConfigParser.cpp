/*
 * Converts a configuration DOM into values. ParseDocument finds the first top-level element with
 * the root tag and parses its first child element. ParseValue looks up the element's name in a
 * handler table built once, and each handler builds one kind of value; the list and map handlers
 * call ParseValue again for their children. An unknown tag, a missing root, or a root or map entry
 * with no element child throws.
 */
#include "ConfigParser.h"

#include <cstring>

#include <kqfoundation/ambry/Config.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>

namespace kqfoundation::ambry {

namespace {

data::IKQString* Literal(const char* text)
{
    return KQStringMakeLiteral(text, std::strlen(text));
}

// The first child element, or a null node.
Dom::Node FirstChildElement(const Dom::Node& node)
{
    // Text, comments and other non-element children are passed over.
    Dom::NodeList children = node.Children();
    for (int32_t i = 0; i < children.Count(); ++i) {
        if (children.Get(i).IsElement(nullptr))
            return children.Get(i);
    }
    return {};
}

IKQType* ParseList(const Dom::Node& element)
{
    data::IKQMutableList* list = data::IKQMutableList::List();
    Dom::NodeList children = element.Children();
    for (int32_t i = 0; i < children.Count(); ++i) {
        Dom::Node child = children.Get(i);
        // Only element children become items, in document order; whitespace between them is
        // ignored.
        if (child.IsElement(nullptr))
            list->Add(ConfigParser::ParseValue(child));
    }
    return list;
}

IKQType* ParseMap(const Dom::Node& element)
{
    data::IKQMutableMap* map = data::IKQMutableMap::Map();
    data::IKQString* entryTag = Literal(Config::kTagMapEntry);
    data::IKQString* keyAttribute = Literal(Config::kAttrMapEntryKey);
    Dom::NodeList children = element.Children();
    for (int32_t i = 0; i < children.Count(); ++i) {
        Dom::Node entry = children.Get(i);
        // Non-entry children and entries without a key attribute are skipped without error, unlike
        // an entry with no value element.
        if (!entry.IsElement(entryTag))
            continue;
        data::IKQString* key = entry.Attribute(keyAttribute);
        if (!key)
            continue;
        Dom::Node value = FirstChildElement(entry);
        if (value.IsNull())
            base::IKQException::Throw("Bad XML");
        map->Add(key, ConfigParser::ParseValue(value)); // The first entry of a key wins.
    }
    return map;
}

IKQType* ParseString(const Dom::Node& element)
{
    return element.Text();
}

IKQType* ParseInt(const Dom::Node& element)
{
    // The text is read in base 10.
    return data::IKQNumber::Long(element.Text()->ScanLong(10));
}

IKQType* ParseFloat(const Dom::Node& element)
{
    return data::IKQNumber::Double(element.Text()->ScanDouble());
}

// The content of true, false and null elements is ignored.
IKQType* ParseTrue(const Dom::Node&)
{
    return data::IKQBool::True();
}

IKQType* ParseFalse(const Dom::Node&)
{
    return data::IKQBool::False();
}

IKQType* ParseNull(const Dom::Node&)
{
    return data::IKQNull::Null();
}

// The handler table, keyed by element name; built once, never freed.
data::IKQMap* Handlers()
{
    // Built on first use under the runtime's guard for statics. The handlers are function-local
    // statics too, so they last as long as the table.
    static data::IKQMap* s_handlers = [] {
        static base::KQStaticInstance<ConfigParser::Handler> list(ParseList), map(ParseMap), string(ParseString),
            integer(ParseInt), floating(ParseFloat), yes(ParseTrue), no(ParseFalse), null(ParseNull);
        // Keys and values pair by position, and the count passed to Create must match both arrays.
        IKQType* keys[] = { Literal(Config::kTagList), Literal(Config::kTagMap), Literal(Config::kTagString),
            Literal(Config::kTagInt), Literal(Config::kTagFloat), Literal(Config::kTagTrue), Literal(Config::kTagFalse),
            Literal(Config::kTagNull) };
        IKQType* values[] = { list.Get(), map.Get(), string.Get(), integer.Get(), floating.Get(), yes.Get(), no.Get(), null.Get() };
        return data::IKQMap::Create(keys, values, 8);
    }();
    return s_handlers;
}

}

IKQType* ConfigParser::ParseValue(const Dom::Node& element)
{
    data::IKQString* name = element.Name();
    auto* handler = static_cast<Handler*>(Handlers()->Get(name));
    // A tag with no table entry gives null here and throws, naming the tag.
    if (!handler)
        base::IKQException::Throw("Bad XML: unknown tag '%@'", name);
    return handler->Parse(element);
}

IKQType* ConfigParser::ParseDocument(const Dom& document)
{
    data::IKQString* rootTag = Literal(Config::kTagRoot);
    Dom::NodeList topLevel = document.Document().Children();
    for (int32_t i = 0; i < topLevel.Count(); ++i) {
        Dom::Node root = topLevel.Get(i);
        // Other top-level nodes are passed over, and only the first root element is parsed.
        if (!root.IsElement(rootTag))
            continue;
        Dom::Node value = FirstChildElement(root);
        if (value.IsNull())
            base::IKQException::Throw("Bad XML");
        return ParseValue(value);
    }
    // Reached only when no top-level element has the root tag.
    base::IKQException::Throw("Bad XML: no root element");
}

}
