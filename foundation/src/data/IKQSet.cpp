/*
 * Set equality and description, built only on Count, Iterator and Get. Two sets are equal when
 * their counts match and Get on the other set finds every element of this one.
 */
#include <kqfoundation/data/IKQSet.h>

#include <kqfoundation/data/IKQIterator.h>
#include <kqfoundation/data/IKQStringAppender.h>

namespace kqfoundation::data {

bool IKQSet::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    auto* set = dynamic_cast<IKQSet*>(other);
    if (!set || set->Count() != Count())
        return false;
    IKQIterator* elements = Iterator();
    while (elements->HasNext()) {
        if (!set->Get(elements->Next()))
            return false;
    }
    return true;
}

void IKQSet::Describe(IKQStringAppender& out) const
{
    IKQType::Describe(out);
    out.AppendFormat(" { count = %u, values = (\n", static_cast<unsigned>(Count()));
    IKQIterator* elements = Iterator();
    for (unsigned index = 0; elements->HasNext(); ++index)
        out.AppendFormat("\t%u : %@\n", index, elements->Next());
    out.AppendAscii(") }");
}

}
