// The instruction sets the inverse DCT and the emitters have forms
// for, which of them this processor runs, and their names. Every form gives
// the same bytes; the choice is only about speed.
#ifndef BANDJPEG_SIMD_LEVEL_H
#define BANDJPEG_SIMD_LEVEL_H

#include <cstdint>
#include <cstring>

// Whether the build has the NEON forms: always on aarch64; on 32-bit ARM
// where the build targets NEON, or where gcc compiles those files for NEON
// by themselves (clang's arm_neon.h needs NEON for the whole build). That
// takes ARMv7 and a float ABI with VFP registers: a soft-float build (armel,
// ARMv5TE) has the scalar forms only.
#if defined(__aarch64__) || \
    (defined(__arm__) &&    \
     (defined(__ARM_NEON) || (!defined(__clang__) && __ARM_ARCH >= 7 && !defined(__SOFTFP__))))
#define BANDJPEG_NEON 1
#else
#define BANDJPEG_NEON 0
#endif
#if BANDJPEG_NEON && defined(__arm__) && !defined(__ARM_NEON) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// In order within one processor family: x86 runs scalar < SSE4.1 < AVX2,
// ARM scalar < NEON. A level is a ceiling: the kernels take the highest
// form at or below it that the processor runs.
enum class SimdLevel : uint8_t { kScalar, kSse41, kAvx2, kNeon };

// The highest level this processor runs (the SSE4.1 emitters also need
// SSSE3's byte shuffle, which every SSE4.1 processor has). aarch64 always
// has NEON; 32-bit ARM has it where the build or the kernel says so.
inline SimdLevel DetectedSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"))
        return SimdLevel::kAvx2;
    if (__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3")) return SimdLevel::kSse41;
#elif BANDJPEG_NEON && (defined(__aarch64__) || defined(__ARM_NEON))
    return SimdLevel::kNeon;
#elif BANDJPEG_NEON && defined(__linux__)
    // ARMv7-A leaves NEON optional; the kernel says whether this core has it.
    if (getauxval(AT_HWCAP) & HWCAP_NEON) return SimdLevel::kNeon;
#endif
    return SimdLevel::kScalar;
}

// The level the kernels use under the ceiling: the highest this processor
// runs that does not exceed it. A ceiling of the other family (NEON on x86,
// SSE4.1 or AVX2 on ARM) leaves the scalar forms.
inline SimdLevel EffectiveSimdLevel(SimdLevel ceiling) {
    SimdLevel detected = DetectedSimdLevel();
    if (ceiling == SimdLevel::kScalar || detected == SimdLevel::kScalar) return SimdLevel::kScalar;
    if ((ceiling == SimdLevel::kNeon) != (detected == SimdLevel::kNeon)) return SimdLevel::kScalar;
    return detected < ceiling ? detected : ceiling;
}

// Whether this processor runs the forms of exactly this level.
inline bool SimdLevelRuns(SimdLevel level) { return EffectiveSimdLevel(level) == level; }

inline const char* SimdLevelName(SimdLevel level) {
    switch (level) {
    case SimdLevel::kSse41:
        return "sse4.1";
    case SimdLevel::kAvx2:
        return "avx2";
    case SimdLevel::kNeon:
        return "neon";
    default:
        return "scalar";
    }
}

// "scalar", "sse41" (or "sse4.1"), "avx2", "neon"; false for anything else.
inline bool ParseSimdLevel(const char* text, SimdLevel* level) {
    static const struct {
        const char* name;
        SimdLevel level;
    } kNames[] = {{"scalar", SimdLevel::kScalar},
                  {"sse41", SimdLevel::kSse41},
                  {"sse4.1", SimdLevel::kSse41},
                  {"avx2", SimdLevel::kAvx2},
                  {"neon", SimdLevel::kNeon}};
    for (const auto& entry : kNames) {
        if (std::strcmp(text, entry.name) == 0) {
            *level = entry.level;
            return true;
        }
    }
    return false;
}

#endif
