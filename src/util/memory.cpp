#include "util/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

// Under a sanitizer the allocator is the sanitizer's own: glibc's tuning calls would reach an
// arena that was never set up (malloc_trim crashes under ThreadSanitizer).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_GLIBC_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KORVANE_GLIBC_MALLOC 0
#endif
#endif
#if !defined(KORVANE_GLIBC_MALLOC) && defined(__GLIBC__)
#define KORVANE_GLIBC_MALLOC 1
#include <malloc.h>
#elif !defined(KORVANE_GLIBC_MALLOC)
#define KORVANE_GLIBC_MALLOC 0
#endif

namespace korvane::util {

void use_one_allocation_arena() {
#if KORVANE_GLIBC_MALLOC
  (void)mallopt(M_ARENA_MAX, 1);
#endif
}

void release_free_memory() {
#if KORVANE_GLIBC_MALLOC
  (void)malloc_trim(0);
#endif
}

}  // namespace korvane::util
