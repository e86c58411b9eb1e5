#include "heap_counter.h"

#include <malloc.h>

#include <cerrno>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Heap use of the whole process, counted by the allocator below.
size_t heapCurrent = 0;
size_t heapPeak = 0;
size_t heapAllocations = 0;

void NoteAllocated(void* block) {
    if (block == nullptr) return;
    heapCurrent += malloc_usable_size(block);
    ++heapAllocations;
    if (heapCurrent > heapPeak) heapPeak = heapCurrent;
}

void NoteReleased(void* block) {
    if (block != nullptr) heapCurrent -= malloc_usable_size(block);
}

}  // namespace

// The process's allocator, forwarded to glibc's and counted. The shared
// library and libjpeg resolve malloc to these, since the executable comes
// first in the symbol search order.
extern "C" {
void* malloc(size_t size) noexcept {
    void* block = __libc_malloc(size);
    NoteAllocated(block);
    return block;
}

void* calloc(size_t count, size_t size) noexcept {
    void* block = __libc_calloc(count, size);
    NoteAllocated(block);
    return block;
}

void* realloc(void* block, size_t size) noexcept {
    NoteReleased(block);
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0) {
        if (block != nullptr) heapCurrent += malloc_usable_size(block);  // the old block stays
        return nullptr;
    }
    NoteAllocated(moved);
    return moved;
}

void free(void* block) noexcept {
    NoteReleased(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) noexcept {
    void* block = __libc_memalign(alignment, size);
    NoteAllocated(block);
    return block;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}
}

HeapWindow::HeapWindow() : base_(heapCurrent), allocationsBase_(heapAllocations) { heapPeak = heapCurrent; }

HeapUse HeapWindow::Close() const {
    return {heapPeak - base_, heapAllocations - allocationsBase_,
            heapCurrent > base_ ? heapCurrent - base_ : 0};
}
