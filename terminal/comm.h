/* Terminal output and input of the host, and the call settings they share with it.
 *
 * Every byte for the caller goes through this module (console always, the port as well in
 * remote mode), and every key from the caller comes through it. The call settings below are
 * host-wide state: start-up sets them to their start values (COM_ResetSettings), the script
 * built-ins change them, and the lower modules read them. The host's hook runners (more
 * prompt, time left, idle timeout) reach this module as callbacks, since a lower module never
 * includes a host header.
 *
 * Naming: every call setting is com_ and the setting's name, flags included (com_Local,
 * com_Carrier, com_Stop, com_Colour), with no type suffix; the declaration gives the type. */
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

/* ==== Call settings ==== */

extern bool com_Local;         /* true: console only; false: a caller is on the port */
extern int com_Handle;         /* the port handle, 0 in local mode */
extern bool com_Carrier;       /* false once a carrier check found the caller gone */
extern int com_Charset;        /* terminal character set, internal number 0..4 */
extern int com_TextCharset;    /* character set of stored texts, 0..4 */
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
extern bool com_ConsoleShown;  /* false: standard output reaches no one (/dev/null, or it was
                                  closed), so the console is not given its copy */

/* Sets the terminal settings, carrier flag, idle timeout and error value to their start
 * values (local mode and handle are left as the command line set them), forgets a key held
 * back by line entry, and looks whether the console is shown (PLT_ConsoleShown). */
void COM_ResetSettings();

/* ==== Hooks the host installs ==== */

struct ComHooks {
    int (*morePrompt)(int* answer); /* 0 with answer 0 (go on) or 1 (stop); -1 after an error */
    int (*timeLeft)();              /* 0, or -1 after an error line */
    int (*timeout)();               /* 0, or -1 after an error line */
    int (*poll)() = nullptr;        /* the host's own checks while a port write waits (its
                                       carrier and time limit); non-zero gives up the write */
    int (*nodeWait)() = nullptr;    /* the host's node duties in the key wait (messages from
                                       other nodes, the sysop's chat): 0 wait on, 1 end the
                                       wait with no key (the caller stays) */
};

/* Installs the hooks. The key wait runs the node hook once per polling pass, except while a
 * more prompt, timeleft or timeout hook runs (what waits for the caller there is part of
 * that hook's own work). A port write that waits for a caller who takes no output runs the
 * timeleft hook on each change of the whole minutes left and the host's poll after each wait
 * slice; a hang-up gives up the write at once (com_Carrier false). */
void COM_SetHooks(const ComHooks& hooks);

/* The clock the key wait reads (whole seconds, as time()). Tests install their own to walk
 * through minutes and idle periods without waiting; nullptr restores the system clock. */
void COM_SetClock(time_t (*now)());

/* ==== Character sets ==== */

/* Internal character-set numbers (scripts number them from 1). */
enum : int {
    COM_CS_CP850 = 0,   /* the host's own; no translation */
    COM_CS_CP437 = 1,
    COM_CS_LATIN1 = 2,  /* ISO 8859-1 */
    COM_CS_SWEDISH7 = 3, /* ISO 646-SE: [ \ ] { | } stand for the Swedish letters */
    COM_CS_UTF8 = 4,     /* each 850 character as its Unicode character in UTF-8 */
    COM_CS_COUNT = 5,
};

/* The 256-byte translation tables of a set (terminal/charset's), into code page 850 and out
 * of it. An entry 0 keeps the byte. nullptr when the set has no such table (or is not a set);
 * UTF-8 has none, as its characters take more than one byte (terminal/utf8 converts them). */
const unsigned char* COM_InTable(int set);
const unsigned char* COM_OutTable(int set);

/* ==== Output ==== */

/* Raw write: the console always (unless com_ConsoleShown is false), the port as well in
 * remote mode, where each LF goes out as CR LF. 0, or -1 when a port write failed (reported
 * by the serial driver); the console has then shown everything and the port the part before
 * the failure. */
int COM_Write(const char* bytes, size_t n);

/* COM_Write with line counting: after each LF the line counter rises, and once it reaches
 * com_ScreenLen - 1 the moreprompt hook is asked. Its answer 1 sets com_Stop and drops the
 * rest of the bytes. -1 when a write or the hook failed. */
int COM_WritePaged(const char* bytes, size_t n);

/* Clears com_Stop, translates a copy of the text for the terminal and writes it paged. The
 * text itself stays unchanged. 0 or -1 as COM_WritePaged. */
int COM_Print(const char* text);

/* COM_Print of the first n bytes of text, for a caller who knows the length. */
int COM_PrintBytes(const char* text, size_t n);

/* A text translated for the terminal like COM_Print's, written raw: outside the paging (no
 * more prompt, no line count) and the stop flag, for what the host puts between the lines
 * of a call (a node message, a chat). 0 or -1 as COM_Write. */
int COM_Show(const char* text);

/* What this call has written since the last line end, as written (translated, with its
 * colour sequences and echoed keys): the line the cursor is on, which writing it again after
 * a line end draws anew. A cursor sent elsewhere (a screen cleared, a position) makes it
 * empty. */
std::string COM_CurrentLine();

/* A count of the bytes written so far: a change shows that something was written. */
unsigned long COM_WriteCount();

/* COM_Print for a stored text (a typed file, a message body) written in character set `set`
 * (com_TextCharset): it is taken into code page 850 first, except that code page 437 goes to
 * a UTF-8 terminal through its own Unicode mapping, so that the box-drawing and block
 * characters 850 lacks reach the caller intact. 0 or -1 as COM_WritePaged. */
int COM_PrintStored(const char* text, int set);

/* As COM_Print, but word-wrapped to the screen width: lines break after a blank or hyphen,
 * a word longer than the line is cut hard (no LF; the terminal wraps), continuation lines
 * start with com_WrapIndent blanks. With colours on, each ESC among a line's bytes is taken
 * as the start of an invisible 7-byte colour sequence. Widths count characters as the caller
 * sees them (for UTF-8 the line is measured before its characters become sequences). 0, or
 * -1 after a failed write. */
int COM_PrintWrapped(const char* text);

/* Translates n bytes in place with the output table of com_Charset. For 7-bit Swedish a "["
 * right after ESC stays, so that ESC [ control sequences survive. Sets of one byte per
 * character only: UTF-8 output is made by COM_Print and its relatives. */
void COM_TranslateOut(char* bytes, size_t n);

/* Translates a zero-terminated text in place with the input table of the given set. UTF-8
 * is decoded: each sequence becomes its 850 character or '?' (the text can only get
 * shorter). */
void COM_TranslateIn(char* text, int set);

/* A new copy of the text converted from one set to another (input table of `from`, then the
 * output table of `to`; from 437 to UTF-8 straight through 437's own Unicode mapping), for the
 * caller to free() — or *result nullptr when there is nothing to convert (equal sets or an
 * empty text). 0, or -1 after "Out of memory!". */
int COM_Translate(const char* text, int from, int to, char** result);

/* ==== ANSI sequences ==== */

/* Home and clear the screen. */
constexpr const char* COM_SEQ_CLEAR = "\x1b[0;0H\x1b[2J";

/* The cursor to column x, row y, into buf (size bytes, cut to fit). */
void COM_GotoSeq(char* buf, size_t size, int x, int y);

/* The sequence of a colour name (black red green brown blue magenta cyan gray, dgray lred
 * lgreen yellow lblue lmagenta lcyan white; a to z case ignored), or nullptr. */
const char* COM_ColourSeq(const char* name);

/* ==== Input ==== */

/* Echo argument of the waiting operations: 0 none, negative the key itself, positive that
 * character instead (42, a star, for passwords). Echoes are raw COM_Write bytes. */

/* Waits for one key from the console or (remote mode) the caller; a key held back by line
 * entry comes first. Sets com_LineCount to 1. Each polling pass runs the node hook, whose
 * answer 1 ends the wait as if no key came (-1, key -1, com_Carrier unchanged).
 * In local mode it runs the timeleft hook whenever the whole minutes left change and the
 * timeout hook after each idle period. 0 with the key (0..255); -1 with the key -1 after a
 * port failure, or when the caller is gone: the carrier dropped, a hang-up signal came, or
 * (local mode) the console's input has ended. com_Carrier is then false. */
int COM_WaitKey(int* key, int echo);

/* The key waiting now, without waiting: a key held back by line entry, the console, then the
 * caller's port. Runs the node hook first, as one pass of the key wait does. 0 with the key or -1 when none; -1 after a port failure. No echo, no
 * translation. */
int COM_PollKey(int* key);

/* One character from the caller in code page 850 (the script's getchar): COM_WaitKey and the
 * input table of com_Charset; for UTF-8 a whole sequence, echoed as one character (a broken
 * one gives '?', and the key that broke it stays for the next read). 0 with the character
 * (0..255), -1 as COM_WaitKey. */
int COM_GetChar(int* key, int echo);

/* Line entry into buf (size bytes, at most size - 1 characters), ended by CR or LF;
 * backspace and delete remove the last character ("\b \b" is echoed), every other control
 * character but TAB (0x00 to 0x1F: ESC, NUL, BEL, SO, FF...) is ignored. Sets com_Errno to -1 for an empty line and 0 otherwise (not when the entry ended
 * by the size limit or a lost caller). The text is translated into code page 850. For UTF-8
 * every step is a character: a sequence is stored, echoed and erased as one, and a broken
 * one is stored as '?' with the key that broke it handled next. 0. */
int COM_GetLine(char* buf, size_t size, int echo);

/* As COM_GetLine, but only "+", "-" and digits are taken; no translation. 0. */
int COM_GetNumber(char* buf, size_t size, int echo);

/* ==== The caller's window (terminal/window.cpp) ==== */

/* The caller's window as the host knows it now: the size of the line's terminal (the
 * pseudo-terminal of a telnet or SSH daemon, a serial tty; the console in local mode), read
 * afresh on every call, so a window changed during the call (telnet's window-size option, an
 * SSH client's window change, both reaching the pseudo-terminal with SIGWINCH) shows at the
 * next call; else what the last COM_ProbeTerminal learned. False when neither knows. */
bool COM_WindowSize(int* rows, int* cols);

/* Asks the terminal itself, the way a terminal answers at once: a cursor-position report
 * (ESC [ 6 n), one character of two bytes in UTF-8 (U+00E9), a second report, then a report
 * from the bottom right corner (ESC [ 999;999 H). A terminal that decodes UTF-8 moves one
 * column for the character, an 8-bit one two. The probe's characters are erased again and the
 * cursor put back where it was. Waits at most waitMs for the three answers (less when they
 * come); keys typed meanwhile are dropped. *utf8: 1 UTF-8, 0 not, -1 unknown (no answer). 0
 * when the terminal answered, -1 when it did not (or the caller is gone). The size learned
 * is what COM_WindowSize gives for a line without a terminal size of its own. */
int COM_ProbeTerminal(int waitMs, int* utf8);

/* Throws away the keys waiting from the caller (or, in local mode, the console) and those
 * still arriving within a moment: keys typed to a child program that ended abnormally, which
 * must not become answers to the next prompt. */
void COM_DropInput();

/* Sets com_Stop when a key is waiting: one held back by line entry, at the console in local
 * mode, in the port's receive queue in remote mode. The key is not read. 0. */
int COM_CheckStop();
