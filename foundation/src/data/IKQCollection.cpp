/*
 * Tells whether every element of another collection is in this one, stopping at the first one
 * missing; an empty other collection yields true.
 */
#include <kqfoundation/data/IKQCollection.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQIterator.h>

namespace kqfoundation::data {

bool IKQCollection::ContainsAll(IKQCollection* other) const
{
    base::KQAssert::CheckNotNull(other);
    IKQIterator* iterator = other->Iterator();
    while (iterator->HasNext()) {
        if (!Contains(iterator->Next()))
            return false;
    }
    return true;
}

}
