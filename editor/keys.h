/* Cursor motion and the key actions that both key loops share (the bindings follow emacs:
 * Ctrl-A/E/F/B/N/P/K, ESC f/b/</>/v, Ctrl-V). The loops themselves are pckeys (local
 * console) and vtkeys (remote terminal); they hand every key that means the same in both to
 * KEY_CtrlKey and KEY_EscKey. */
#pragma once

/* Single steps; Left and Right stay on the row, Up and Down scroll the window by a quarter
 * at its edges. Down also moves onto the "<End>" row and the blank rows below it. */
void KEY_Left();
void KEY_Right();
void KEY_Up();
void KEY_Down();

/* After the line's last character (column 0 past the end of the buffer). */
void KEY_End();

/* To the start of the next / this or the previous word. */
void KEY_FwdWord();
void KEY_RewWord();

/* Column 0 of the cursor's row. */
void KEY_LineStart();

/* The first line / the last line of the buffer. */
void KEY_BufStart();
void KEY_BufEnd();

/* One page, with one line of overlap. */
void KEY_PageUp();
void KEY_PageDown();

/* Deletes left of the cursor; at column 0 joins the line to the previous one. */
void KEY_Backspace();

/* The control keys 0..31 that mean the same in both loops. Returns false for a byte the
 * shared table does not bind (the loop then decides). */
bool KEY_CtrlKey(int ch);

/* The byte after ESC, for the bindings both loops share. Returns false when not bound. */
bool KEY_EscKey(int ch);

/* Names a key that changes nothing (a function key, Insert) on the status line. */
void KEY_Name(const char* name);

/* A character a UTF-8 terminal sent, as the key loops deliver it: KEY_CHAR | its code page
 * 850 byte. Flagged so that no loop takes it for a control byte (ø is 155, the 8-bit CSI;
 * Ó is 224, the console's extended-key lead); as text it is inserted like any byte. */
constexpr int KEY_CHAR = 0x100;

/* The next key of a loop whose bytes come from get: the byte *held first (the one that
 * broke a UTF-8 sequence; -1 when none), else a new one. With -utf8 a byte from 0x80 on
 * starts a character, returned whole as KEY_CHAR | byte ('?' for a broken sequence or one
 * 850 does not have); the byte that broke it goes to *held. `own` is a byte the loop gives a
 * meaning of its own (the console's extended-key lead), -1 when none. */
int KEY_Next(int (*get)(), int* held, int own);

/* The status line's word for a typed character that code page 850, the set messages are
 * saved in, does not have. */
constexpr const char* KEY_NOT_IN_850 = "Not in code page 850: that character is saved as ?";
