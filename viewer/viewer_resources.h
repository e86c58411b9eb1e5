/* Identifiers shared by the viewer's resource script and its code. */
#ifndef BANDJPEG_VIEWER_RESOURCES_H
#define BANDJPEG_VIEWER_RESOURCES_H

#define IDI_VIEWER 1
#define IDR_SHORTCUTS 1

/* Commands of the shortcut table (WM_COMMAND identifiers). */
#define ID_PREVIOUS 100 /* PgUp */
#define ID_NEXT 101     /* PgDn */
#define ID_LEFT 102     /* previous picture in fit, pan in 1:1 */
#define ID_RIGHT 103
#define ID_UP 104
#define ID_DOWN 105
#define ID_FIT 106
#define ID_SOUND 107
#define ID_OPEN 108
#define ID_CLOSE 109
#define ID_DECODE 110 /* Space: the photograph after a held thumbnail */
#define ID_HELP 111

#endif
