// 32-bit Windows hosts and their compilers promise a callee only a 4-byte-
// aligned stack. This host calls every export of bandjpeg.dll with the stack
// misaligned by 4, 8 and 12 bytes (0 as the control) and decodes each file
// given, with the kernels capped at SSE4.1 (their stack temporaries want 16
// bytes) and at this processor's best; every run must deliver the same band
// bytes as the aligned one. Without the library's stack realignment the
// SSE4.1 inverse DCT faults at once.
//
// Usage: stack_alignment_test JPEG...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bandjpeg.h"
#include "dib_stride.h"
#include "jpeg_image.h"

namespace {

struct MisalignedCall {
    const void* function;
    uint32_t arguments[3];
    uint32_t offset;  // bytes below a 16-byte boundary at the call
};

// Calls function(arguments) with the stack pointer at the call instruction
// offset bytes below a 16-byte boundary, and returns what it left in eax.
uint32_t CallMisaligned(const MisalignedCall* call) {
    uint32_t result;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "andl $-16, %%esp\n\t"
        "subl 16(%%esi), %%esp\n\t"
        "subl $16, %%esp\n\t"
        "movl 4(%%esi), %%eax\n\t"
        "movl %%eax, 0(%%esp)\n\t"
        "movl 8(%%esi), %%eax\n\t"
        "movl %%eax, 4(%%esp)\n\t"
        "movl 12(%%esi), %%eax\n\t"
        "movl %%eax, 8(%%esp)\n\t"
        "call *0(%%esi)\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(result)
        : "S"(call)
        : "edi", "ecx", "edx", "memory", "cc");
    return result;
}

uint32_t offsetInUse = 0;

template <typename Function>
uint32_t Call(Function* function, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    MisalignedCall call = {reinterpret_cast<const void*>(function), {a, b, c}, offsetInUse};
    return CallMisaligned(&call);
}

template <typename Pointer>
uint32_t Word(Pointer* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename Pointer>
Pointer* AsPointer(uint32_t word) {
    return reinterpret_cast<Pointer*>(static_cast<uintptr_t>(word));
}

// FNV-1a over every delivered band row and every fact, so that each run can
// be compared with the aligned one.
struct Digest {
    uint32_t value = 2166136261u;
    void Add(const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i) value = (value ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
    }
    void Add(uint32_t word) { Add(&word, sizeof(word)); }
};

// Decodes one record with every export called misaligned; false on a failure.
bool DecodeRecord(JpegImage* image, SimdLevel cap, Digest* digest) {
    image->simdCapSet = 1;
    image->simdCap = cap;
    digest->Add(Call(GetJpegWidth, Word(image)));
    digest->Add(Call(GetJpegHeight, Word(image)));
    digest->Add(Call(GetJpegBitsPerPixel, Word(image)));
    SYSTEMTIME time;
    FILETIME fileTime;
    std::memset(&time, 0, sizeof(time));
    std::memset(&fileTime, 0, sizeof(fileTime));
    digest->Add(Call(GetJpegTime, Word(image), Word(&time), Word(&fileTime)));
    digest->Add(&time, sizeof(time));
    digest->Add(&fileTime, sizeof(fileTime));
    uint32_t soundLength = Call(GetExifSoundFileLen, Word(image));
    std::vector<WCHAR> sound(soundLength + 1);
    digest->Add(Call(GetExifSoundFile, Word(image), Word(sound.data())));
    digest->Add(sound.data(), sound.size() * sizeof(WCHAR));
    digest->Add(Call(IsExifThumb, Word(image)));

    HDC band = AsPointer<HDC__>(Call(CreateJpegBand, Word(image), 0, 65536));
    uint32_t bandHeight = Call(GetJpegBandHeight, Word(image));
    DIBSECTION section;
    if (band == nullptr ||
        GetObject(GetCurrentObject(band, OBJ_BITMAP), sizeof(section), &section) != sizeof(section)) {
        std::fprintf(stderr, "no band\n");
        return false;
    }
    uint32_t width = Call(GetJpegWidth, Word(image)), height = Call(GetJpegHeight, Word(image));
    uint32_t stride = DibStride(width), done = 0;
    uint32_t code = Call(StartJpegImage, Word(image));
    while (code == 0 && done < height) {
        uint32_t rows = 0;
        code = Call(GetJpegBand, Word(image), Word(&rows));
        if (code != 0 || rows == 0) break;
        // Band row k (from the top) is bitmap row bandHeight - 1 - k.
        const uint8_t* bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
        for (uint32_t k = 0; k < rows; ++k)
            digest->Add(bits + static_cast<size_t>(bandHeight - 1 - k) * stride, 3 * width);
        done += rows;
    }
    if (code == 0) code = Call(EndJpegImage, Word(image));
    digest->Add(code);
    digest->Add(done);
    Call(FreeJpegBand, Word(image));
    return code == 0 && done == height;
}

bool DecodeFile(const std::vector<uint8_t>& data, SimdLevel cap, uint32_t* digestOut) {
    Digest digest;
    digest.Add(Call(FileTypeJpeg, Word(data.data()), static_cast<uint32_t>(data.size())));
    JpegImage* image = AsPointer<JpegImage>(Call(InitJpegImage, Word(data.data()), data.size()));
    if (image == nullptr) return false;
    bool ok = Call(ProcessJpegHeaders, Word(image)) == 0 && DecodeRecord(image, cap, &digest);
    JpegImage* thumbnail = AsPointer<JpegImage>(Call(GetExifThumb, Word(image)));
    if (ok && thumbnail != nullptr) ok = DecodeRecord(thumbnail, cap, &digest);
    Call(TermJpegImage, Word(image));
    *digestOut = digest.value;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stack_alignment_test JPEG...\n");
        return 2;
    }
    if (EffectiveSimdLevel(SimdLevel::kSse41) != SimdLevel::kSse41) {
        std::printf("SKIP: this processor has no SSE4.1, so no SSE kernel to misalign\n");
        return 77;
    }
    const SimdLevel caps[] = {SimdLevel::kSse41, SimdLevel::kAvx2};
    int failures = 0, runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "FAIL: cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;)
            data.insert(data.end(), chunk, chunk + n);
        std::fclose(file);
        for (SimdLevel cap : caps) {
            uint32_t aligned = 0;
            offsetInUse = 0;
            if (!DecodeFile(data, cap, &aligned)) {
                std::fprintf(stderr, "FAIL %s (%s): the aligned decode fails\n", argv[i], SimdLevelName(cap));
                ++failures;
                continue;
            }
            for (uint32_t offset : {4u, 8u, 12u}) {
                offsetInUse = offset;
                uint32_t digest = 0;
                bool ok = DecodeFile(data, cap, &digest);
                ++runs;
                if (!ok || digest != aligned) {
                    std::fprintf(stderr, "FAIL %s (%s): stack off by %u gives %s\n", argv[i],
                                 SimdLevelName(cap), offset, ok ? "other bytes" : "a failed decode");
                    ++failures;
                }
            }
        }
    }
    std::printf(
        "%d misaligned decodes (stack off by 4, 8, 12; SSE4.1 and best kernels) equal to the aligned "
        "ones; %d failures\n",
        runs, failures);
    return failures == 0 ? 0 : 1;
}
