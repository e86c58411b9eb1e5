/*
 * Checks a WAVE file step by step before playing it in the background, so that each failure gives
 * the caller a reason in words. The file's format and data size are read first, then the format is
 * put to the output device, and only then does playback start. The length comes from the same
 * header values, and no state is kept here between calls.
 */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include "related_sound.h"

#include <mmsystem.h>

#include <strsafe.h>

/* The format and length of a RIFF WAVE file; FALSE with the reason when it
 * is none. */
static BOOL ReadWaveFormat(const WCHAR* path, WAVEFORMATEX* format, size_t formatBytes, DWORD* dataBytes,
                           WCHAR* reason, size_t reasonChars) {
    HMMIO file = mmioOpenW((LPWSTR)path, NULL, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYNONE);
    if (!file) {
        StringCchCopyW(reason, reasonChars, L"it cannot be opened");
        return FALSE;
    }
    MMCKINFO riff = {0}, chunk = {0};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    BOOL ok = FALSE;
    if (mmioDescend(file, &riff, NULL, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        StringCchCopyW(reason, reasonChars, L"it is not a WAVE sound");
    } else if ((chunk.ckid = mmioFOURCC('f', 'm', 't', ' ')),
               mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR || chunk.cksize < 16) {
        StringCchCopyW(reason, reasonChars, L"it is a WAVE file without a sound format");
    } else {
        ZeroMemory(format, formatBytes);
        /* Reads no more than the caller's buffer holds: with 256 bytes, a 40-byte chunk is read
           whole and a 300-byte one is cut to 256. */
        LONG wanted = chunk.cksize < formatBytes ? (LONG)chunk.cksize : (LONG)formatBytes;
        if (mmioRead(file, (HPSTR)format, wanted) != wanted) {
            StringCchCopyW(reason, reasonChars, L"its sound format cannot be read");
        } else {
            if (chunk.cksize < sizeof(WAVEFORMATEX)) format->cbSize = 0; /* a PCMWAVEFORMAT */
            /* Leaves the format chunk so that the next search starts at the chunk after it; a data
               chunk placed before the format is therefore not found. */
            mmioAscend(file, &chunk, 0);
            MMCKINFO data = {0};
            data.ckid = mmioFOURCC('d', 'a', 't', 'a');
            if (mmioDescend(file, &data, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) {
                StringCchCopyW(reason, reasonChars, L"it is a WAVE file without sound data");
            } else {
                *dataBytes = data.cksize;
                ok = TRUE;
            }
        }
    }
    mmioClose(file, 0);
    return ok;
}

BOOL StartRelatedSound(const WCHAR* path, DWORD* milliseconds, WCHAR* reason, size_t reasonChars) {
    *milliseconds = 0;
    union {
        WAVEFORMATEX format;
        BYTE bytes[256]; /* room for the extensible and compressed formats' extra fields */
    } wave;
    DWORD dataBytes = 0;
    if (!ReadWaveFormat(path, &wave.format, sizeof wave, &dataBytes, reason, reasonChars)) return FALSE;
    if (waveOutGetNumDevs() == 0) {
        StringCchCopyW(reason, reasonChars, L"there is no sound output device");
        return FALSE;
    }
    /* The query flag only asks whether the format is supported; no device is opened, so there is
       no handle to close. */
    if (waveOutOpen(NULL, WAVE_MAPPER, &wave.format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
        StringCchPrintfW(reason, reasonChars,
                         L"the sound device cannot play its format (%lu Hz, %u channels, %u bits)",
                         wave.format.nSamplesPerSec, wave.format.nChannels, wave.format.wBitsPerSample);
        return FALSE;
    }
    if (!PlaySoundW(path, NULL, SND_FILENAME | SND_ASYNC | SND_NODEFAULT)) {
        StringCchCopyW(reason, reasonChars, L"PlaySound refused it");
        return FALSE;
    }
    /* The 64-bit product keeps data above about 4.29 million bytes from overflowing: 176400 bytes
       at 88200 per second give 2000 ms. A zero rate leaves the length at 0. */
    if (wave.format.nAvgBytesPerSec)
        *milliseconds = (DWORD)((unsigned long long)dataBytes * 1000 / wave.format.nAvgBytesPerSec);
    reason[0] = 0;
    return TRUE;
}

void StopRelatedSound(void) { PlaySoundW(NULL, NULL, 0); }
