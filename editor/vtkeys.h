/* The remote key loop: bytes from the caller's line, whose special keys arrive as ANSI/VT
 * control sequences (ESC [ or the 8-bit introducer 155). The local keyboard is not read. */
#pragma once

/* Reads and handles the caller's keys until the editor ends; never returns. A lost carrier
 * ends the program with exit code 1 inside the serial driver. */
[[noreturn]] void VTKEY_TopLoop();

/* Waits for one key from the line: a byte, or with -utf8 a whole character (KEY_CHAR | its
 * 850 byte, see keys.h); -1 after a failed read. */
int VTKEY_WaitKey();
