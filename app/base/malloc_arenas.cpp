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
    // Big blocks (decoded frames, stream buffers) mapped on their own, so
    // freeing one gives its pages back at once; glibc would otherwise raise
    // this threshold as such blocks are freed and keep them in the heap.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vk
