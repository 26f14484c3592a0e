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
 * of input (a pipe, /dev/null) no key is ever reported. */
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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

/* True when a key is waiting (never waits). */
bool PLT_KbHit();

/* Next key byte, waiting for it; -1 when standard input has ended. */
int PLT_GetCh();

/* True when no key can ever come: every key read has been taken and standard input has
 * ended (or is not open at all). */
bool PLT_ConsoleEnded();

/* False when what the console is sent reaches no one: standard output is /dev/null, or it
 * was not open. Standard output or error found closed is given /dev/null first, so that no
 * file the program opens later takes its number and receives the console's bytes or the
 * error lines. */
bool PLT_ConsoleShown();

/* ==== The console as a call's log ==== */

/* text with every control byte (0x00 to 0x1F, 0x7F) written as \xNN, except CR, LF and TAB
 * when keepLines: what a log may hold of a text that a caller or a script made, so that the
 * log can neither get forged lines nor send a sequence to the terminal it is read on. */
std::string PLT_Escaped(std::string_view text, bool keepLines);

/* From now on standard output and standard error write their bytes through PLT_Escaped
 * (lines kept). With a caller on the line the console is the call's log, read later by the
 * sysop; the caller still gets every byte on the line. Every note (standard output) and
 * error line (standard error) starts a line of its own, and the log ends with a line end.
 * The copy of the caller's screen (PLT_ScreenCopy) is written while the transcript is on:
 * unless TANDEMOOR_TRANSCRIPT=0 in the environment (the launcher's call logs), and as
 * PLT_SetTranscript sets it. When the log is a regular file and maxBytes is not 0, no write
 * of standard output makes it longer than that: the write that reaches the size is cut there
 * and followed by the note "[The call log is full ...]" (so once: a process that finds the
 * file full writes nothing), and later output is dropped. Standard error (the error lines)
 * has 64 KB more, so that the lines telling how the call ended still reach the log. */
void PLT_ConsoleAsLog(long long maxBytes = 0);

/* Where the copy of what the caller sees goes: standard output outside log mode (the
 * console is the screen), the transcript in log mode while it is on, else nowhere (nullptr). */
FILE* PLT_ScreenCopy();

/* Turns the transcript of a call's log on or off, for this program and the programs it
 * starts (TANDEMOOR_TRANSCRIPT in the environment). */
void PLT_SetTranscript(bool on);
