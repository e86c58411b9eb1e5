// The benchmark's heap counter: the process's malloc, calloc, realloc, free
// and the aligned forms, forwarded to glibc's and counted, so that one
// decode's peak heap (bandjpeg's, libjpeg-turbo's) can be read off.
#ifndef BANDJPEG_BENCH_HEAP_COUNTER_H
#define BANDJPEG_BENCH_HEAP_COUNTER_H

#include <cstddef>

struct HeapUse {
    size_t peak = 0;         // bytes above the level at the start
    size_t allocations = 0;  // blocks allocated
    size_t retained = 0;     // bytes still allocated at the end
};

// Tracks the heap from now on, relative to what is allocated now. The
// counts are plain globals: the benchmark is single-threaded.
class HeapWindow {
  public:
    HeapWindow();
    HeapUse Close() const;

  private:
    size_t base_;
    size_t allocationsBase_;
};

#endif
