/*
 * Builds XML fragments as framework strings and reads single values out of XML by XPath. The tag
 * builders insert the tag name as given, without escaping, and CreateXml wraps a value between the
 * open and close tags of one name. EscapeText makes text fit for element content. GetXmlValue
 * parses a document and hands it to GetXmlValueFromEvaluator, which returns the first matching
 * node's text.
 */
#include <talvo_kta/XmlUtils.h>

namespace talvo_kta {

using kqfoundation::util::KQLog;
using merx::xml::IXPathEvaluator;
using merx::xml::IXPathNode;
using merx::xml::IXPathResult;

IKQString* XmlUtils::CreateXmlOpenTag(IKQString* tag)
{
    return IKQString::CreateWithFormat("<%@>", tag);
}

IKQString* XmlUtils::CreateXmlCloseTag(IKQString* tag)
{
    return IKQString::CreateWithFormat("</%@>", tag);
}

IKQString* XmlUtils::CreateXmlShorthandEmptyTag(IKQString* tag)
{
    return IKQString::CreateWithFormat("<%@/>", tag);
}

IKQString* XmlUtils::CreateXml(IKQString* value, IKQString* tag)
{
    Ref<IKQString> open = AdoptRef(CreateXmlOpenTag(tag));
    Ref<IKQString> close = AdoptRef(CreateXmlCloseTag(tag));
    // A null value gives an empty pair such as "<name></name>", not the shorthand form.
    return IKQString::CreateWithFormat("%@%@%@", open.Get(), value ? value : KQSTR(""), close.Get());
}

IKQString* XmlUtils::EscapeText(IKQString* text)
{
    if (!text)
        return nullptr;
    int32_t length = text->Length();
    const unsigned short* units = text->CharactersPtr();
    IKQMutableString* escaped = nullptr;
    // The copy is made lazily on the first replacement. The untouched prefix before index at is
    // appended once, and later units are copied one by one, so text needing no change is never
    // copied.
    auto replace = [&](int32_t at, const char* with) {
        if (!escaped) {
            escaped = IKQMutableString::String(length + 16);
            escaped->Append(text->SubString(0, at));
        }
        escaped->Append(IKQString::UTF8String(with));
    };
    for (int32_t i = 0; i < length; ++i) {
        unsigned short unit = units[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A well-formed surrogate pair is kept; a lone high or low surrogate falls through to the
        // replacement branch below.
        if (high && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            if (escaped) {
                escaped->AppendChar(unit);
                escaped->AppendChar(units[i + 1]);
            }
            ++i;
            continue;
        }
        if (unit == '&')
            replace(i, "&amp;");
        else if (unit == '<')
            replace(i, "&lt;");
        else if (unit == '>')
            replace(i, "&gt;");
        else if (unit == '\r')
            replace(i, "&#13;");
        else if ((unit < 0x20 && unit != '\t' && unit != '\n') || high || low || unit == 0xFFFE || unit == 0xFFFF)
            replace(i, "\xEF\xBF\xBD");
        else if (escaped)
            escaped->AppendChar(unit);
    }
    // With nothing escaped, the input object itself is returned, so callers cannot count on a new
    // string.
    return escaped ? static_cast<IKQString*>(escaped) : text;
}

IKQString* XmlUtils::GetXmlValue(IKQString* xml, IKQString* name)
{
    kqfoundation::base::KQAssert::CheckNotNull(xml);
    IXPathEvaluator* evaluator = IXPathEvaluator::Evaluator(xml->UTF8String());
    if (!evaluator->IsValid()) {
        KQLog::Error("Invalid XML in data: %@", xml);
        return nullptr;
    }
    return GetXmlValueFromEvaluator(evaluator, name);
}

IKQString* XmlUtils::GetXmlValueFromEvaluator(IXPathEvaluator* evaluator, IKQString* name)
{
    IXPathResult* result = evaluator->Evaluate(name);
    if (result->IsValid()) {
        // A valid query that matches nothing gives an empty string, unlike nullptr, which marks an
        // invalid query or node.
        if (result->GetNodes()->Count() == 0)
            return KQSTR("");
        IXPathNode* node = result->GetFirstNode();
        if (node->IsValid())
            return node->AsString();
    }
    KQLog::Error("Invalid XML in data: %@", result);
    return nullptr;
}

}
