/*
 * Client-side request and result value types. NCRequest keeps a Copy() of its call name and starts
 * with an empty mutable params map. NCResult keeps Copy() results of its call and its result map.
 * Each type describes itself by adding its contents to the base description.
 */
#include <kqfoundation/ncomm/INCRequest.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/data/IKQStringAppender.h>

namespace kqfoundation::ncomm {

INCRequest* INCRequest::Request(data::IKQString* call)
{
    base::KQAssert::CheckNotNull(call);
    return KQAutoRelease<INCRequest>(new NCRequest(call));
}

NCRequest::NCRequest(data::IKQString* call)
    : m_call(AdoptRef(call->Copy()))
    , m_params(AdoptRef(data::IKQMutableMap::Create()))
{
}

void NCRequest::Describe(data::IKQStringAppender& out) const
{
    IKQType::Describe(out);
    out.AppendFormat(" { call = %@, params = %@ }", m_call.Get(), m_params.Get());
}

NCResult::NCResult(data::IKQString* call, data::IKQMap* results)
    : m_call(AdoptRef(call->Copy()))
    , m_results(AdoptRef(results->Copy()))
{
}

void NCResult::Describe(data::IKQStringAppender& out) const
{
    IKQType::Describe(out);
    out.AppendFormat(" { call = %@, results = %@ }", m_call.Get(), m_results.Get());
}

}
