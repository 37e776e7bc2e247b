#pragma once
// Thrown where a document had to be valid and was not.

#include <merx/xml/XPath.h>

namespace merx::xml {

class XPathException : public kqfoundation::base::KQException {
public:
    using KQException::KQException;

    // The evaluator when it is non-null and valid; otherwise throws XPathException(message).
    static IXPathEvaluator* AssertValid(IXPathEvaluator* evaluator, IKQString* message);
};

}
