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
    return IKQString::CreateWithFormat("%@%@%@", open.Get(), value ? value : KQSTR(""), close.Get());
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
