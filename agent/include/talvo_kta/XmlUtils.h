#pragma once
// Small XML text helpers of the application bridge. Values are inserted as
// they are: nothing is escaped.

#include <merx/xml/XPath.h>
#include <talvo_kta/Foundation.h>

namespace talvo_kta {

class XmlUtils {
public:
    // "<tag>", "</tag>" and "<tag/>" (owned).
    static IKQString* CreateXmlOpenTag(IKQString* tag);
    static IKQString* CreateXmlCloseTag(IKQString* tag);
    static IKQString* CreateXmlShorthandEmptyTag(IKQString* tag);
    // "<tag>value</tag>" (owned).
    static IKQString* CreateXml(IKQString* value, IKQString* tag);

    // The string value of the first node `name` selects in the document
    // `xml` (UTF-8): empty when nothing matches; null, with an error in the
    // default log, when the text is not a well-formed document.
    static IKQString* GetXmlValue(IKQString* xml, IKQString* name);
    // The same on a parsed document.
    static IKQString* GetXmlValueFromEvaluator(merx::xml::IXPathEvaluator* evaluator, IKQString* name);
};

}
