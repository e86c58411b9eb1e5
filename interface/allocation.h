// Every block the decoder owns comes from here, so that a test build can
// make the n-th allocation fail.
#ifndef BANDJPEG_ALLOCATION_H
#define BANDJPEG_ALLOCATION_H

#include <cstddef>

void* AllocateBlock(size_t size);
void FreeBlock(void* block);
// Allocates or raises JD_E_NO_MEMORY.
void* AllocateOrRaise(size_t size);

#endif
