// Pixel output: conversion tables, MCU sample layouts, colour converters.
#ifndef BANDJPEG_PIXEL_OUTPUT_H
#define BANDJPEG_PIXEL_OUTPUT_H

#include <cstdint>

#include "jpeg_image.h"

void BuildConversionTables(JpegImage* image);

void LayoutMcuH2V2(int32_t** rowPointers, int32_t* sampleBuffer);
void LayoutMcuH2V1(int32_t** rowPointers, int32_t* sampleBuffer);
void LayoutMcuH1V2(int32_t** rowPointers, int32_t* sampleBuffer);
void LayoutMcuH1V1(int32_t** rowPointers, int32_t* sampleBuffer);

void EmitMcuH2V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH2V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V2(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuH1V1(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);
void EmitMcuGray(JpegImage* image, uint8_t* dest, uint32_t cols, uint32_t rows);

// The fastest converter this processor runs, of the forms up to highest, in
// place of the scalar one the frame header chose; all write the same bytes.
EmitFunction ChooseEmitter(EmitFunction scalar, SimdLevel highest = SimdLevel::kBest);

#endif
