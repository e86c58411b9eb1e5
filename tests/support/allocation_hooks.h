// Allocation failure hooks, compiled only into the test variant of the
// library (BANDJPEG_ALLOCATION_HOOKS). They count every block the decoder
// takes through AllocateBlock and every block the platform stand-in takes
// for a device context or a DIB section, in one sequence.
#ifndef BANDJPEG_TESTS_ALLOCATION_HOOKS_H
#define BANDJPEG_TESTS_ALLOCATION_HOOKS_H

#include <cstddef>

// The n-th allocation from now is refused (only that one); n <= 0 refuses
// none. Also restarts AllocationsMade and clears AllocationRefused.
void SetAllocationFailureCountdown(long n);
// Allocations asked for since the last SetAllocationFailureCountdown.
long AllocationsMade();
// Blocks handed out and not yet freed, decoder and platform together.
long LiveAllocations();
// Whether the refused allocation has been asked for yet.
bool AllocationRefused();

extern "C" {
// What AllocateBlock and the platform stand-in call in the test variant.
void* HookedAllocate(size_t size, bool zeroed);
void HookedFree(void* block);
}

#endif
