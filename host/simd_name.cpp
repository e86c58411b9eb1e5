// No export tells the instruction set, so this asks the processor as the
// decoder's kernel choice does, through the same header: the one place
// outside the library that includes it, so that hosts need not.
#include "simd_name.h"

#include "simd_level.h"

const char* DecoderSimdLevelName() { return SimdLevelName(DetectedSimdLevel()); }
