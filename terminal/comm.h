/* Terminal output and input of the host, and the call settings they share with it.
 *
 * Every byte for the caller goes through this module (console always, the port as well in
 * remote mode), and every key from the caller comes through it. The call settings below are
 * host-wide state: start-up sets them to their start values (COM_ResetSettings), the script
 * built-ins change them, and the lower modules read them. The host's hook runners (more
 * prompt, time left, idle timeout) reach this module as callbacks, since a lower module never
 * includes a host header. */
#pragma once

#include <ctime>

/* ==== Call settings ==== */

extern bool com_Local;         /* true: console only; false: a caller is on the port */
extern int com_Handle;         /* the port handle, 0 in local mode */
extern bool com_Carrier_B;     /* false once a carrier check found the caller gone */
extern int com_Charset;        /* terminal character set, internal number 0..3 */
extern int com_TextCharset;    /* character set of stored texts, 0..3 */
extern int com_ScreenWidth;
extern int com_ScreenLen;
extern int com_LineCount;      /* lines written since the last pause */
extern bool com_Stop;          /* the current output was stopped */
extern bool com_Colour;        /* the colour switch */
extern int com_WrapIndent;     /* continuation indent of the word-wrapping printer, 0..101 */
extern int com_MinutesShown;   /* whole minutes left when the timeleft hook last ran, -1 */
extern int com_IdleTimeout;    /* seconds without a key before the timeout hook, 0 none */
extern time_t com_CallEnd;     /* the call's end time */
extern int com_Errno;          /* the host error value that the script variable errno reads */

/* Sets the terminal settings, carrier flag, idle timeout and error value to their start
 * values (local mode and handle are left as the command line set them). */
void COM_ResetSettings();

/* ==== Hooks the host installs ==== */

struct ComHooks {
    int (*morePrompt)(int* answer); /* 0 with answer 0 (go on) or 1 (stop); -1 after an error */
    int (*timeLeft)();              /* 0, or -1 after an error line */
    int (*timeout)();               /* 0, or -1 after an error line */
};

void COM_SetHooks(const ComHooks& hooks);
