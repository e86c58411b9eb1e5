// Pixel output: conversion tables, MCU sample layouts, emitters.
#ifndef BANDJPEG_PIXEL_OUTPUT_H
#define BANDJPEG_PIXEL_OUTPUT_H

#include <cstdint>

#include "jpeg_image.h"

void BuildConversionTables(JpegImage* image);

void LayoutMcuH2V2(int32_t** rowPointers, int32_t* sampleBuffer);
void LayoutMcuH2V1(int32_t** rowPointers, int32_t* sampleBuffer);
void LayoutMcuH1V2(int32_t** rowPointers, int32_t* sampleBuffer);
void LayoutMcuH1V1(int32_t** rowPointers, int32_t* sampleBuffer);

// Two emitters per layout, chosen together at scan start
// (scan/kernel_choice.cpp): EmitMcuH2V2 and its kin (emitFn) write a whole
// MCU, whose size cols and rows then are (the SIMD forms do not read them);
// the Edge forms (emitEdgeFn) write the top-left cols x rows, 1 to the MCU's
// size each, of an MCU at the image's right or bottom edge.
void EmitMcuH2V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGray(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGrayEdge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
// Frames whose components are R, G, B (no colour transform): the same
// layouts, each sample copied to its byte.
void EmitMcuRgbH2V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V2Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V1Edge(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);

#if defined(__x86_64__) || defined(__i386__)
// The same emitters with SSE4.1 (one row of up to 16 pixels at a time; its
// edge forms serve AVX2 too) and with AVX2 (two runs of eight pixels at a
// time). Same bytes.
void EmitMcuH2V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGraySse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V2EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1EdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGrayEdgeSse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V2Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGrayAvx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
// The RGB emitters in both forms, whole MCUs (the edge ones are scalar).
void EmitMcuRgbH2V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V2Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V1Sse41(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V2Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V1Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V2Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V1Avx2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
#endif
#if BANDJPEG_NEON
// The same emitters with NEON, whole MCUs and edge forms (the RGB ones have
// whole MCUs only); on 32-bit ARM only where the processor has NEON. Same
// bytes.
void EmitMcuH2V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGrayNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V2EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1EdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGrayEdgeNeon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH2V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V2Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuRgbH1V1Neon(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
#endif

#endif
