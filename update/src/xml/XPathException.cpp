/*
 * Throws XPathException carrying message for a null or invalid evaluator; otherwise returns that
 * evaluator unchanged.
 */
#include <merx/xml/XPathException.h>

namespace merx::xml {

IXPathEvaluator* XPathException::AssertValid(IXPathEvaluator* evaluator, IKQString* message)
{
    if (!evaluator || !evaluator->IsValid())
        throw XPathException(message);
    return evaluator;
}

}
