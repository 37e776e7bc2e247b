/*
 * Throws the exception that matches each failed check: null pointer, out of bounds, negative size
 * or bad block.
 */
#include <kqfoundation/base/KQAssert.h>

#include <kqfoundation/base/KQException.h>

namespace kqfoundation::base {

void KQAssert::BailNullPtr()
{
    KQNullPtr::Throw();
}

void KQAssert::BailBounds(const util::KQRange& range, long size)
{
    // A range that starts inside the bounds overran at its end, so the end is reported. For
    // example, range (3, 5) with size 6 reports 8 against [0:6].
    long index = range.location >= 0 && range.location < size ? static_cast<long>(range.End()) : range.location;
    KQOutOfRange::Throw(index, util::KQRange(0, static_cast<int32_t>(size)));
}

void KQAssert::BailBounds(long index, long size)
{
    KQOutOfRange::Throw(index, util::KQRange(0, static_cast<int32_t>(size)));
}

void KQAssert::BailSize(long)
{
    KQIllegalArgument::Throw("size < 0");
}

void KQAssert::BailBlock(long length, const void*)
{
    if (length < 0)
        KQIllegalArgument::Throw("length < 0");
    KQNullPtr::Throw();
}

}
