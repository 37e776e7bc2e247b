#pragma once
// Argument-check bail-outs with fixed texts. Callers test the condition
// themselves and call these only on failure; none of them returns.

#include <kqfoundation/util/KQRange.h>

namespace kqfoundation::base {

class KQAssert {
public:
    [[noreturn]] static void BailNullPtr();
    // Index = the range's end when its location is below size, else its location.
    [[noreturn]] static void BailBounds(const util::KQRange& range, long size);
    [[noreturn]] static void BailBounds(long index, long size);
    [[noreturn]] static void BailSize(long size);
    [[noreturn]] static void BailBlock(long length, const void* pointer);

    // The checks themselves, for the common cases.
    static void CheckNotNull(const void* pointer)
    {
        if (!pointer)
            BailNullPtr();
    }
    static void CheckIndex(long index, long size)
    {
        if (index < 0 || index >= size)
            BailBounds(index, size);
    }
    static void CheckRange(const util::KQRange& range, long size)
    {
        if (range.location < 0 || range.length < 0 || range.location > size || size - range.location < range.length)
            BailBounds(range, size);
    }
    static void CheckSize(long size)
    {
        if (size < 0)
            BailSize(size);
    }
    static void CheckBlock(long length, const void* pointer)
    {
        if (length < 0 || (length > 0 && !pointer))
            BailBlock(length, pointer);
    }
};

}
