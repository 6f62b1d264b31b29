#include "base/malloc_arenas.h"

#include <cstddef> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vk {

void capMallocArenas()
{
#if defined(__GLIBC__)
    // Two: the interface thread keeps the main arena, the engines share one.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vk
