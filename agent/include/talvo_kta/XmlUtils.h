#pragma once
// Small XML text helpers of the application bridge. The element helpers
// join markup as it is; text that is not markup (ids, paths, names) goes
// through EscapeText first, so that answers stay well-formed whatever the
// text holds.

#include <merx/xml/XPath.h>
#include <talvo_kta/Foundation.h>

namespace talvo_kta {

class XmlUtils {
public:
    // "<tag>", "</tag>" and "<tag/>" (owned).
    static IKQString* CreateXmlOpenTag(IKQString* tag);
    static IKQString* CreateXmlCloseTag(IKQString* tag);
    static IKQString* CreateXmlShorthandEmptyTag(IKQString* tag);
    // "<tag>value</tag>" (owned); `value` is markup, taken as it is.
    static IKQString* CreateXml(IKQString* value, IKQString* tag);
    // `text` as XML character data (autoreleased, or `text` itself when
    // nothing needs replacing): "&", "<" and ">" as
    // entities, carriage returns as "&#13;" (parsers would turn them into
    // line feeds), and characters XML cannot carry at all (other control
    // characters, unpaired surrogates, U+FFFE, U+FFFF) as U+FFFD. Null
    // stays null.
    static IKQString* EscapeText(IKQString* text);

    // The string value of the first node `name` selects in the document
    // `xml` (UTF-8): empty when nothing matches; null, with an error in the
    // default log, when the text is not a well-formed document.
    static IKQString* GetXmlValue(IKQString* xml, IKQString* name);
    // The same on a parsed document.
    static IKQString* GetXmlValueFromEvaluator(merx::xml::IXPathEvaluator* evaluator, IKQString* name);
};

}
