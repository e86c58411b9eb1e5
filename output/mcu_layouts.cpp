// Where each 8-sample block row of one MCU lands in sampleBuffer. Layouts
// with vertical sampling 2 keep the MCU's even and odd luma rows in two
// halves, so that the two rows sharing a chroma row lie a fixed distance
// apart. Offsets below are in samples (4 bytes each).
#include "pixel_output.h"

void LayoutMcuH2V2(int32_t** rowPointers, int32_t* sampleBuffer) {
    for (int b = 0; b < 4; ++b) {
        for (int r = 0; r < 8; ++r) {
            int y = 8 * (b / 2) + r;
            int x = 8 * (b % 2);
            rowPointers[8 * b + r] = sampleBuffer + 128 * (y % 2) + 16 * (y / 2) + x;
        }
    }
    for (int r = 0; r < 8; ++r) {
        rowPointers[32 + r] = sampleBuffer + 256 + 8 * r;
        rowPointers[40 + r] = sampleBuffer + 320 + 8 * r;
    }
}

void LayoutMcuH1V2(int32_t** rowPointers, int32_t* sampleBuffer) {
    for (int b = 0; b < 2; ++b) {
        for (int r = 0; r < 8; ++r) {
            int y = 8 * b + r;
            rowPointers[8 * b + r] = sampleBuffer + 64 * (y % 2) + 8 * (y / 2);
        }
    }
    for (int r = 0; r < 8; ++r) {
        rowPointers[16 + r] = sampleBuffer + 128 + 8 * r;
        rowPointers[24 + r] = sampleBuffer + 192 + 8 * r;
    }
}

void LayoutMcuH2V1(int32_t** rowPointers, int32_t* sampleBuffer) {
    for (int b = 0; b < 2; ++b)
        for (int r = 0; r < 8; ++r) rowPointers[8 * b + r] = sampleBuffer + 16 * r + 8 * b;
    for (int r = 0; r < 8; ++r) {
        rowPointers[16 + r] = sampleBuffer + 128 + 8 * r;
        rowPointers[24 + r] = sampleBuffer + 192 + 8 * r;
    }
}

// Also the grey layout, whose one block uses only the first 8 pointers;
// the other 16 are written but never followed.
void LayoutMcuH1V1(int32_t** rowPointers, int32_t* sampleBuffer) {
    for (int row = 0; row < 24; ++row) rowPointers[row] = sampleBuffer + 8 * row;
}
