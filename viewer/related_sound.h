/* The related sound file of a picture, played with PlaySoundW. What would
 * make the asynchronous playback fail unseen is checked first, so the
 * viewer says what really happens. */
#ifndef BANDJPEG_VIEWER_RELATED_SOUND_H
#define BANDJPEG_VIEWER_RELATED_SOUND_H

#include <windows.h>

#include <stddef.h>

/* Starts playing the WAVE file `path`. TRUE when PlaySoundW took it, with
 * its length in milliseconds (0 when unknown); FALSE with the reason in
 * words (e.g. "there is no sound output device"). */
BOOL StartRelatedSound(const WCHAR* path, DWORD* milliseconds, WCHAR* reason, size_t reasonChars);

/* Stops the sound started by StartRelatedSound, if it still plays. */
void StopRelatedSound(void);

#endif
