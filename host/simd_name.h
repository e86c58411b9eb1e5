// The instruction set the decoder's kernels run on this processor, by name
// ("AVX2", "SSE4.1", "NEON", "scalar"), for a host's --version line.
#ifndef BANDJPEG_HOST_SIMD_NAME_H
#define BANDJPEG_HOST_SIMD_NAME_H

const char* DecoderSimdLevelName();

#endif
