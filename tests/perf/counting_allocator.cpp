// Three ways of seeing every allocation, one per kind of build:
//
// - with AddressSanitizer or ThreadSanitizer the sanitizer owns malloc, so its
//   allocation hook is installed; it sees malloc, operator new and the
//   allocations the C library makes internally;
// - with glibc and no sanitizer the malloc family is replaced in the program
//   and forwarded to glibc's own entry points, which also catches the C
//   library's internal allocations and operator new (it calls malloc);
// - on Windows the C runtime's heap cannot be replaced from a program, so
//   operator new is replaced and the module's own calls to the malloc family
//   are redirected at link time (-Wl,--wrap); allocations the C runtime makes
//   internally are not seen there.
#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace counting_allocator {
namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> counted{0};
std::atomic<size_t> sizes[kRecorded];

void count(size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const uint64_t i = counted.fetch_add(1, std::memory_order_relaxed);
    if (i < kRecorded) sizes[i].store(size, std::memory_order_relaxed);
}

}  // namespace

void start() {
    counted.store(0, std::memory_order_relaxed);
    counting.store(true, std::memory_order_seq_cst);
}

uint64_t stop() {
    counting.store(false, std::memory_order_seq_cst);
    return counted.load(std::memory_order_relaxed);
}

size_t recorded_size(size_t i) { return i < kRecorded ? sizes[i].load(std::memory_order_relaxed) : 0; }

}  // namespace counting_allocator

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// Declared by the sanitizer runtimes of both gcc and clang; gcc ships no
// header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {
void on_malloc(const volatile void *, size_t size) { counting_allocator::count(size); }
void on_free(const volatile void *) {}
const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace

const char *counting_allocator::coverage() {
    return installed ? "every allocation, through the sanitizer's allocation hook"
                     : "nothing: the sanitizer refused the hook";
}

#elif defined(__GLIBC__)

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    counting_allocator::count(n);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    counting_allocator::count(n * size);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    counting_allocator::count(n);
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
void *memalign(size_t alignment, size_t n) {
    counting_allocator::count(n);
    return __libc_memalign(alignment, n);
}
void *aligned_alloc(size_t alignment, size_t n) {
    counting_allocator::count(n);
    return __libc_memalign(alignment, n);
}
int posix_memalign(void **out, size_t alignment, size_t n) {
    counting_allocator::count(n);
    void *p = __libc_memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}  // extern "C"

const char *counting_allocator::coverage() {
    return "every allocation: the malloc family is replaced in the program";
}

#elif defined(_WIN32)

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void *__wrap_malloc(size_t n) {
    counting_allocator::count(n);
    return __real_malloc(n);
}
void *__wrap_calloc(size_t n, size_t size) {
    counting_allocator::count(n * size);
    return __real_calloc(n, size);
}
void *__wrap_realloc(void *p, size_t n) {
    counting_allocator::count(n);
    return __real_realloc(p, n);
}
}  // extern "C"

// operator new takes its memory from the unwrapped malloc, so that each
// allocation is counted once.
void *operator new(size_t n) {
    counting_allocator::count(n);
    if (void *p = __real_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    counting_allocator::count(n);
    return __real_malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

const char *counting_allocator::coverage() {
    return "operator new and the module's own malloc, calloc and realloc calls (the C runtime's "
           "internal allocations are not visible on Windows)";
}

#else
#error "no way to count allocations on this platform"
#endif
