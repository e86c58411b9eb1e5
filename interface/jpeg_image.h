// The image record: everything about the decoding of one JPEG stream. Each
// field is read and written directly by the stage that owns it.
#ifndef BANDJPEG_JPEG_IMAGE_H
#define BANDJPEG_JPEG_IMAGE_H

#include <cstdint>

#include "bandjpeg.h"
#include "simd_level.h"

// One Huffman code in the two-level lookup: code length in bits (1-16;
// 0 marks a prefix no code covers) and the symbol it stands for.
struct HuffEntry {
    uint8_t length;
    uint8_t symbol;
};

// A Huffman table in two-level lookup form: 256 first-level entries indexed
// by the next 8 bits, then 256 entries for each 8-bit prefix from shortSpan
// up, indexed by the following 8 bits. Allocated with exactly the room a
// lookup can reach.
struct HuffLookup {
    uint32_t shortSpan;    // first-level entries taken by codes of 1-8 bits
    HuffEntry entries[1];  // 256 + 256 * (256 - shortSpan) entries follow
};

// 64 dequantisation multipliers in natural order, AAN scale folded in,
// 2 fraction bits.
typedef int32_t DequantTable[64];

struct JpegComponent {
    uint32_t id;          // component identifier from the frame header
    uint32_t hSamp;       // horizontal sampling factor (1 in a grey frame)
    uint32_t vSamp;       // vertical sampling factor (1 in a grey frame)
    uint32_t dcTable;     // DC Huffman table selector from the scan header
    uint32_t acTable;     // AC Huffman table selector from the scan header
    uint32_t quantTable;  // quantisation table selector from the frame header
    int32_t dcPred;       // last decoded DC value of this component
};

// The bytes of one row of a 24-bit DIB: 3 * width rounded up to a multiple
// of 4 (T.81 knows no such thing; the band bitmap's rows are so laid out).
constexpr uint32_t DibRowStride(uint32_t width) { return ((width + 1) * 3) & ~3u; }

// Bits of the entropy decoder's one-step lookups (fastDc, fastAc).
constexpr uint32_t kFastLookupBits = 10;

// What the entropy decoder uses for one block of the MCU: its component's
// lookups and DC prediction (set with fastDc and fastAc).
struct EntropyBlockPlan {
    const uint32_t* fastDc;      // the component's fastDc
    const uint32_t* fastAc;      // the component's fastAc
    const HuffLookup* dcLookup;  // the component's DC table
    const HuffLookup* acLookup;  // the component's AC table
    int32_t* dcPred;             // the component's dcPred
};

typedef void (*LayoutFunction)(int32_t** rowPointers, int32_t* sampleBuffer);
typedef void (*InverseDctFunction)(JpegImage* image);
typedef void (*EmitFunction)(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);

struct JpegImage {
    uint32_t dataSize;            // bytes of input given to InitJpegImage
    const uint8_t* dataStart;     // first byte of the input
    const uint8_t* cursor;        // next unread byte of the input
    HuffLookup* dcTables[4];      // DC Huffman tables by identifier; null = undefined
    HuffLookup* acTables[4];      // AC Huffman tables by identifier
    JpegComponent components[3];  // frame components in frame order
    uint32_t width;               // image width in pixels (frame X)
    uint32_t height;              // image height in pixels (frame Y)
    uint32_t bandHeight;          // rows per band bitmap: a multiple of 16
    uint32_t rowStride;           // bytes per band row: 3 * width rounded up to 4
    uint32_t maxHSamp;            // largest horizontal sampling factor (1 or 2)
    uint32_t maxVSamp;            // largest vertical sampling factor (1 or 2)
    uint32_t restartInterval;     // MCUs per restart interval; 0 = none
    uint32_t blockComponent[10];  // frame component index of each block of an MCU
    uint32_t blocksPerMcu;        // blocks in one MCU (1, 3, 4 or 6)
    int32_t* coefBuffer;          // one MCU's quantised coefficients, natural order
    int32_t* sampleBuffer;        // one MCU's samples 0-255, in the layout's planes
    int32_t** rowPointers;        // where each 8-sample block row goes in sampleBuffer
    uint64_t bitBuffer;  // bit reader: unread bits from the top end; below them zeros or the next input bits
    uint32_t bitCount;   // bit reader: unread top bits of bitBuffer
    // bit reader: 0xFF bytes fed in place of data since a marker or the input's end was met
    // (not T.81's fill bytes, the 0xFF padding a marker may have before it, B.1.1.2)
    uint32_t fillCount;
    uint8_t* rangeTableBase;          // the 1408-byte range-limit block (owned)
    const uint8_t* sampleRangeLimit;  // rangeTableBase + 256: clamps colour sums
    const uint8_t* idctRangeLimit;    // rangeTableBase + 384: masked IDCT output
    DequantTable* quantTables[4];     // dequantisation tables by identifier
    const uint8_t** crToR;            // sampleRangeLimit + the red offset of each Cr
    const uint8_t** cbToB;            // sampleRangeLimit + the blue offset of each Cb
    int32_t* crToG;                   // green term for each Cr, 16.16
    int32_t* cbToG;                   // green term for each Cb, 16.16 with the rounding half
    LayoutFunction layoutFn;          // fills rowPointers for the frame's layout (chosen at scan start)
    EmitFunction emitFn;              // writes a whole MCU's pixels into the band (chosen at scan start)
    EmitFunction emitEdgeFn;          // the same for an MCU clipped at the right or bottom edge
    HDC bandDc;                       // memory DC holding the band bitmap; null when none
    HGDIOBJ bandOldBitmap;            // bitmap bandDc held before the band bitmap
    HBITMAP bandBitmap;               // the band's DIB section
    uint8_t* bandBits;                // the DIB section's pixels, bottom-up BGR
    uint32_t mcuIndex;                // MCUs decoded so far in the scan
    uint32_t rowsDone;                // image rows delivered by earlier bands
    uint32_t componentCount;          // components in the frame: 1 or 3
    uint8_t jfifSeen;                 // a JFIF APP0 marker came before the scan
    uint8_t adobeSeen;                // an Adobe APP14 marker came before the scan
    uint8_t adobeTransform;           // the last Adobe marker's transform flag (0: RGB)
    char dateTime[20];                // capture date "YYYY:MM:DD HH:MM:SS"; empty when none
    uint32_t thumbIsJpeg;             // the thumbnail directory declares JPEG compression
    JpegImage* thumbnail;             // the Exif thumbnail's own record; null when none
    uint32_t thumbOffset;             // thumbnail position from the Exif TIFF header
    uint32_t thumbLength;             // thumbnail length in bytes
    char* soundFile;                  // related sound file name (owned); null when none
    uint32_t soundFileLength;         // bytes of soundFile with its NUL; 0 when none

    // Bookkeeping of this implementation, beyond the stream's own facts.
    uint32_t headersStarted;          // ProcessJpegHeaders has run on this record
    uint32_t headerResult;            // and returned this code
    uint32_t scanStarted;             // StartJpegImage succeeded
    uint32_t bandFailed;              // a band failed part-way: the image cannot end complete
    uint32_t nestingDepth;            // 0 for the host's image, 1 for its thumbnail, ...
    uint8_t blockCoefficientEnd[10];  // per block of the MCU: last stored zigzag position + 1
    uint8_t fastTablesReady;          // fastDc, fastAc and blockPlans match the scan's tables
    EntropyBlockPlan blockPlans[10];  // per block of the MCU: its component's lookups
    // Set by the entropy decoder, cleared by the inverse DCT, which zeroes
    // the coefficients it reads: while set, coefBuffer may hold stale values
    // (a new buffer, a failed MCU, a test that decodes without the IDCT).
    uint8_t coefficientsPending;
    InverseDctFunction inverseDctFn;  // the inverse DCT chosen with layoutFn and emitFn at scan start
    // The 16-bit inverse DCT's tables (scan/inverse_dct_neon.cpp), derived
    // from quantTables and blockComponent by the first MCU of a scan
    // (cleared at scan start).
    uint8_t narrowIdctReady;           // the three below match quantTables and blockComponent
    uint8_t narrowIdctBlockTable[10];  // per block of the MCU: its quantisation table
    int16_t narrowIdctWeights[4][64];  // per table: each coefficient magnitude's weight in the bound
    int16_t narrowIdctQuant[4][64];    // quantTables modulo 2^16, for the 16-bit products
    // Per frame component: its DC and AC Huffman tables as 10-bit lookups that
    // give a short code together with its value bits in one step (see
    // entropy_decoder.cpp); built by the entropy decoder at MCU 0.
    uint32_t fastDc[3][1u << kFastLookupBits];
    uint32_t fastAc[3][1u << kFastLookupBits];
    // Bit reader: the end of the plain data bytes from cursor on (the first
    // 0xFF at or after cursor, or a bound short of it), as an offset from
    // dataStart (0: to be found), kept from MCU to MCU.
    uint32_t plainEndOffset;
    uint8_t frameRead;  // a frame header was read and accepted
    // Not for hosts (the exported interface cannot reach them): the tests,
    // fuzzing and the benchmark set them before StartJpegImage to run the
    // kernels of a lower instruction set than this processor's best.
    uint8_t simdCapSet;  // nonzero: simdCap limits the kernels
    SimdLevel simdCap;   // the highest instruction set the kernels may use
};

#endif
