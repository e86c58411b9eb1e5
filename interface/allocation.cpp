#include "allocation.h"

#include <cstdlib>

#include "failure.h"

#ifdef BANDJPEG_ALLOCATION_HOOKS
#include "allocation_hooks.h"

// Test builds only: the product library keeps no global state, so these
// counters exist only where BANDJPEG_ALLOCATION_HOOKS is defined.
namespace {
long failureCountdown = 0;  // allocations left until the refused one; 0 = none
long allocationsMade = 0;   // allocations asked for since the last Set call
long liveBlocks = 0;        // blocks handed out and not yet freed
bool refused = false;       // the countdown has fired
}  // namespace

void SetAllocationFailureCountdown(long n) {
    failureCountdown = n > 0 ? n : 0;
    allocationsMade = 0;
    refused = false;
}

long AllocationsMade() { return allocationsMade; }
long LiveAllocations() { return liveBlocks; }
bool AllocationRefused() { return refused; }

extern "C" void* HookedAllocate(size_t size, bool zeroed) {
    ++allocationsMade;
    if (failureCountdown > 0 && --failureCountdown == 0) {
        refused = true;
        return nullptr;
    }
    void* block = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (block != nullptr) ++liveBlocks;
    return block;
}

extern "C" void HookedFree(void* block) {
    if (block != nullptr) --liveBlocks;
    std::free(block);
}

void* AllocateBlock(size_t size) { return HookedAllocate(size, false); }

void FreeBlock(void* block) { HookedFree(block); }
#else
void* AllocateBlock(size_t size) { return std::malloc(size); }

void FreeBlock(void* block) { std::free(block); }
#endif

void* AllocateOrRaise(size_t size) {
    void* block = AllocateBlock(size);
    if (block == nullptr) RaiseFailure(JD_E_NO_MEMORY);
    return block;
}
