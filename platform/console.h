/* The local console: raw key input on standard input, as the PC console gave it.
 *
 * When standard input is a terminal, PLT_ConsoleRaw puts it in raw input mode (no echo, no
 * line editing, no signal keys, no flow control; output processing stays on so "\n" still
 * starts a new line) and the mode is restored on every way out of the process: exit from
 * anywhere, a return from main, a fatal signal. PLT_ConsoleSuspend/Resume restore it around a
 * child program.
 *
 * Keys: terminal sequences for the cursor and editing keys that arrive in one burst become
 * the PC's two-key form, PLT_KEY_EXT followed by the scan code; a lone ESC stays ESC. At end
 * of input (a pipe, /dev/null) no key is ever reported.
 *
 * The console's output may be a call's log (a regular file the launcher appends to):
 * PLT_LimitConsoleLog keeps it from growing past a size. */
#pragma once

constexpr int PLT_KEY_EXT = 0xE0;

/* PC scan codes of the extended keys. */
enum : int {
    PLT_SC_F1 = 0x3B, PLT_SC_F2, PLT_SC_F3, PLT_SC_F4, PLT_SC_F5,
    PLT_SC_F6, PLT_SC_F7, PLT_SC_F8, PLT_SC_F9, PLT_SC_F10,
    PLT_SC_HOME = 0x47, PLT_SC_UP = 0x48, PLT_SC_PGUP = 0x49,
    PLT_SC_LEFT = 0x4B, PLT_SC_RIGHT = 0x4D,
    PLT_SC_END = 0x4F, PLT_SC_DOWN = 0x50, PLT_SC_PGDN = 0x51,
    PLT_SC_INSERT = 0x52, PLT_SC_DELETE = 0x53,
    PLT_SC_CTRL_LEFT = 0x73, PLT_SC_CTRL_RIGHT = 0x74,
    PLT_SC_F11 = 0x85, PLT_SC_F12 = 0x86,
};

void PLT_ConsoleRaw();
void PLT_ConsoleRestore();
void PLT_ConsoleSuspend();
void PLT_ConsoleResume();

/* When standard output or standard error is a regular file, no write of this process makes
 * it longer than maxBytes: the write that reaches the size is cut there and followed by the
 * note "[The call log is full ...]" (once: a process that finds the file full already writes
 * nothing), and later output is dropped. Programs the process starts write to the file
 * directly; the editor applies the same limit itself. */
void PLT_LimitConsoleLog(long long maxBytes);

/* True when a key is waiting (never waits). */
bool PLT_KbHit();

/* Next key byte, waiting for it; -1 when standard input has ended. */
int PLT_GetCh();

/* True when no key can ever come: every key read has been taken and standard input has
 * ended (or is not open at all). */
bool PLT_ConsoleEnded();
