// Guest side of the memory family: the heap and mapping functions through their imports,
// and the mapping idioms that games use.
#include <stddef.h>
#include <stdint.h>

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 0x02
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED ((void*)-1)
#define PAGE 4096

extern void* malloc(size_t size);
extern void* calloc(size_t count, size_t size);
extern void* realloc(void* block, size_t size);
extern void free(void* block);
extern int posix_memalign(void** out, size_t alignment, size_t size);
extern void* memalign(size_t alignment, size_t size);
extern void* mmap(void* address, size_t length, int protection, int flags, int fd, long offset);
extern int munmap(void* address, size_t length);
extern int mprotect(void* address, size_t length, int protection);
extern int madvise(void* address, size_t length, int advice);
extern int mlock(const void* address, size_t length);
extern void* mremap(void* old, size_t old_size, size_t new_size, int flags, ...);
extern int* __errno(void);

void* t_malloc(size_t n) { return malloc(n); }
void* t_calloc(size_t n, size_t size) { return calloc(n, size); }
void* t_realloc(void* p, size_t n) { return realloc(p, n); }
void t_free(void* p) { free(p); }
int t_posix_memalign(void** out, size_t alignment, size_t n) { return posix_memalign(out, alignment, n); }
void* t_memalign(size_t alignment, size_t n) { return memalign(alignment, n); }
void* t_mmap(void* a, size_t n, int prot, int flags, int fd, long offset) { return mmap(a, n, prot, flags, fd, offset); }
int t_munmap(void* a, size_t n) { return munmap(a, n); }
void* t_mremap(void* a, size_t old_size, size_t new_size, int flags) { return mremap(a, old_size, new_size, flags); }
int t_mprotect(void* a, size_t n, int prot) { return mprotect(a, n, prot); }
int t_madvise(void* a, size_t n, int advice) { return madvise(a, n, advice); }
int t_mlock(const void* a, size_t n) { return mlock(a, n); }
int get_errno(void) { return *__errno(); }
void set_errno(int v) { *__errno() = v; }

void* anonymous_map(size_t n) { return mmap(0, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }

// The map-then-trim idiom for aligned memory: map twice the size, then unmap the head
// before the aligned address and the tail after the aligned block. Writes every page kept.
void* aligned_by_trimming(size_t alignment, size_t size) {
    char* raw = anonymous_map(size + alignment);
    if (raw == MAP_FAILED) return 0;
    uintptr_t aligned = ((uintptr_t)raw + alignment - 1) & ~(uintptr_t)(alignment - 1);
    size_t head = aligned - (uintptr_t)raw;
    size_t tail = alignment - head;
    if (head && munmap(raw, head) != 0) return 0;
    if (tail && munmap((char*)aligned + size, tail) != 0) return 0;
    volatile char* kept = (volatile char*)aligned;
    for (size_t i = 0; i < size; i += PAGE) kept[i] = (char)(i / PAGE + 1);
    return (void*)aligned;
}

// Reserve a range, then map fixed pieces into it, as allocators of big arenas do.
void* fixed_into_reservation(size_t pages, size_t piece) {
    char* base = anonymous_map(pages * PAGE);
    if (base == MAP_FAILED) return 0;
    base[piece * PAGE] = 7;
    void* again = mmap(base + piece * PAGE, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return again;
}
