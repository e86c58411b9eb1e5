#include "allocation.h"

#include <cstdlib>

#include "failure.h"

void* AllocateBlock(size_t size) { return std::malloc(size); }

void FreeBlock(void* block) { std::free(block); }

void* AllocateOrRaise(size_t size) {
    void* block = AllocateBlock(size);
    if (block == nullptr) RaiseFailure(JD_E_NO_MEMORY);
    return block;
}
