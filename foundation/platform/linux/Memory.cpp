/*
 * Reports the usable size of a malloc block through glibc's malloc_usable_size.
 */
#include "../Memory.h"

#include <malloc.h>

namespace kqfoundation::platform {

std::size_t UsableSize(void* block)
{
    return malloc_usable_size(block);
}

}
