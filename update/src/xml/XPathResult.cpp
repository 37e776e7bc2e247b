/*
 * Wraps the object libxml2 returns for an evaluation. XPathResult owns that object and frees it on
 * destruction, while its evaluator reference keeps alive the document that the node set points
 * into. Nodes and further evaluations are built from the node set alone. One shared
 * XPathInvalidResult stands for an evaluation that failed or could not run.
 */
#include "XPathObjects.h"

#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/util/KQLog.h>

namespace merx::xml {

using kqfoundation::data::IKQMutableList;

IXPathResult* IXPathResult::Result(IXPathEvaluator* evaluator, _xmlXPathContext* context, _xmlXPathObject* result)
{
    return kqfoundation::KQAutoRelease<IXPathResult>(new XPathResult(evaluator, context, result));
}

IXPathResult* IXPathResult::InvalidResult()
{
    static kqfoundation::base::KQStaticInstance<XPathInvalidResult> s_instance;
    return s_instance.Get();
}

XPathResult::XPathResult(IXPathEvaluator* evaluator, xmlXPathContext* context, xmlXPathObject* result)
    : m_context(context)
    , m_result(result)
    , m_evaluator(evaluator)
{
}

XPathResult::~XPathResult()
{
    // A failed evaluation leaves a null result, which is kept and simply not freed.
    if (m_result)
        Xml().xpathFreeObject(m_result);
}

namespace {

xmlNodeSet* NodesOf(xmlXPathObject* result)
{
    // Numbers, strings and booleans have no nodes, so they behave like an empty node set here.
    if (!result || result->type != XPATH_NODESET)
        return nullptr;
    return result->nodesetval;
}

}

IXPathResult* XPathResult::Evaluate(IKQString* expression)
{
    xmlNodeSet* nodes = NodesOf(m_result);
    // Evaluating relative to a result needs exactly one context node; zero or several nodes give
    // the invalid result.
    if (!nodes || nodes->nodeNr != 1 || !nodes->nodeTab)
        return IXPathResult::InvalidResult();
    try {
        return IXPathResult::Result(m_evaluator, m_context, EvaluateAt(m_context, nodes->nodeTab[0], expression));
    } catch (const kqfoundation::base::KQException&) {
        kqfoundation::util::KQLog::Error("Exception occured during XPath evaluation");
        return IXPathResult::InvalidResult();
    }
}

IKQList* XPathResult::GetNodes()
{
    xmlNodeSet* nodes = NodesOf(m_result);
    if (!nodes || !nodes->nodeTab)
        return IKQMutableList::List();
    // Namespace nodes in the set come back as invalid nodes, so the list always holds nodeNr
    // entries.
    IKQMutableList* list = IKQMutableList::List(nodes->nodeNr);
    for (int i = 0; i < nodes->nodeNr; ++i)
        list->Add(IXPathNode::Node(m_evaluator, m_context, nodes->nodeTab[i]));
    return list;
}

IXPathNode* XPathResult::GetFirstNode()
{
    xmlNodeSet* nodes = NodesOf(m_result);
    if (!nodes || nodes->nodeNr == 0 || !nodes->nodeTab)
        return IXPathNode::InvalidNode();
    return IXPathNode::Node(m_evaluator, m_context, nodes->nodeTab[0]);
}

IXPathResult* XPathInvalidResult::Evaluate(IKQString*)
{
    kqfoundation::base::KQIllegalState::Throw("Can't evaluate an invalide result.");
}

IKQList* XPathInvalidResult::GetNodes()
{
    return IKQMutableList::List();
}

}
