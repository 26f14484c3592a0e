/* The local key loop: keys from the console keyboard, whose special keys arrive as two bytes
 * (0 or 224, then the PC scan code; platform/console.h turns terminal sequences into them). */
#pragma once

/* Reads and handles console keys until the editor ends; never returns. */
[[noreturn]] void PCKEY_TopLoop();

/* Waits for one console key and returns it: a byte, or with -utf8 a whole character
 * (KEY_CHAR | its 850 byte, see keys.h). When the console's input has ended the editor stops
 * with exit code 1, leaving the message file as it was. */
int PCKEY_WaitKey();
