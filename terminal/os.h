/* Clock and console keys.
 *
 * The few operating-system services the host needs beyond files and the serial port:
 * pausing (a flush point of the serial driver), the local console's keyboard and the
 * millisecond counter. The os module's file status and folder search are platform/osfile. */
#pragma once

/* Pauses the given milliseconds (nothing for 0 or less). 0. */
int OS_Sleep(int ms);

/* Tests put their own pause in place of the real one (nullptr restores it), to see what a
 * caller asked for without waiting for it. */
void OS_SetSleeper(void (*sleeper)(int ms));

/* Non-zero when a console key is waiting. */
int OS_KeyHit();

/* The next console key (0..255), or -1 when none is waiting. Extended keys arrive as two
 * keys, 0xE0 and the scan code. */
int OS_GetKey();

/* 0 with the millisecond counter modulo 1000 (0..999) in *value. */
int OS_Milliseconds(int* value);
