/* Quillet: the full-screen message editor. This header holds the editor's one state record
 * (both buffers, both window records, the mode flags) and the entry module's operations:
 * saving, inserting a file, quitting, switching buffers and the single output routine through
 * which every byte for the screen passes.
 *
 * The other modules: screen (layout and drawing), line (editing and word wrap), keys (cursor
 * motion and the actions both key loops share), pckeys (local loop), vtkeys (remote loop). */
#pragma once

#include <memory>
#include <string>
#include <vector>

/* ==== Limits ==== */

constexpr int LIN_SIZE = 200;           /* one line record */
constexpr int LIN_MAX = LIN_SIZE - 1;   /* characters a line can hold */
constexpr int ED_READ_PIECE = 126;      /* one read from the message or quote file */
constexpr int ED_TAB_LIMIT = 256;       /* an expanded line passing this many columns stops */
constexpr int ED_TABLE_START = 500;     /* first size of a line table */
constexpr int ED_MAX_LINES = 20000;     /* lines a buffer holds (about 4 MB): a quote file is
                                           cut there, a longer message is not opened */
constexpr int ED_INSERT_NAME = 69;      /* a file name typed for "Insert file: " */
constexpr int ED_INSERT_PIECE = 79;     /* one read from an inserted file */
constexpr int ED_OUTPUT_MAX = 511;      /* one output call after formatting */

/* ==== Records ==== */

/* One line of text: a NUL-terminated block of its own length plus one (at most LIN_SIZE),
 * so that a short line costs little more than its text. */
using LineText = std::unique_ptr<char[]>;

struct Buffer {
    std::string fileName;                    /* read from here; the message is saved here */
    std::vector<LineText> lines;             /* the line table: index 0 is the first line */
    int capacity = 0;                        /* entries the table holds before it must grow */
    int topLine = 0;                         /* line shown on the window's first text row */
};

/* One window. Rows are absolute 0-based screen rows. */
struct Screen {
    int col = 0;       /* cursor column */
    int row = 0;       /* cursor row */
    int first = 0;     /* first text row */
    int lines = 0;     /* screen lines */
    int cols = 0;      /* screen columns */
    int height = 0;    /* text rows of the window */
    bool quote = false;
    bool pending = false; /* a redraw held back while keys were waiting (see SCR_DrawPending) */
};

/* The editor's whole state. The message window and buffer are current at start. */
struct Editor {
    bool ed_Local_B = true;       /* local mode: keys from the console */
    bool ed_Quote_B = false;      /* a quote file was named: the quote window exists */
    bool ed_Utf8_B = false;       /* the terminal speaks UTF-8 (-utf8); texts stay code page 850 */
    bool ed_InQuote_B = false;    /* the quote buffer and window are current */
    bool ed_DelLeft_B = false;    /* a caller's 127 deletes left (-backspace, EDITOR_BACKSPACE=127) */
    Buffer ed_MsgBuf;
    Buffer ed_QuoteBuf;           /* stays without a line table when no quote was named */
    Buffer* ed_CurrBuf_PS = &ed_MsgBuf;
    std::string ed_TempName;      /* -temp file; empty when none */
    size_t ed_MaxBytes = 0;       /* the largest text a save may write (EDITOR_MESSAGE_MAX), 0 any */
    Screen scr_MsgScreen;
    Screen scr_QuoteScreen;
    Screen* scr_Screen_PS = &scr_MsgScreen;
};

extern Editor ED;

/* ==== Buffer access (shared by all modules) ==== */

inline int ED_LineCount(const Buffer* b)
{
    return (int)b->lines.size();
}

/* Index of the current buffer's line under the cursor; may be the line count or more when
 * the cursor stands on the "<End>" row or a blank row below it. */
int ED_CurrIndex();
bool ED_PastEnd();

/* Text of line i of the current buffer. */
const char* ED_Text(int i);
int ED_Len(int i);

/* Replaces the text of line i of the current buffer. The text must fit a line record; the
 * line module wraps longer texts before it stores them. */
void ED_SetText(int i, const std::string& text);

/* Inserts a new line record holding text before index i (i may be the line count), growing
 * the line table as needed. Returns 0, or -1 after "%d: Out of memory. Couldn't allocate %d
 * bytes.\n" (the buffer is then unchanged). */
int ED_InsertLine(int i, const std::string& text, int srcLine);

/* Removes line i of the current buffer. */
void ED_DeleteLine(int i);

/* ==== Operations of the entry module ==== */

/* Saves the message buffer to its file, or with temp set to the -temp file, with status
 * messages on the status line. Returns 0 when every line was written, -1 otherwise. */
int ED_Save(bool temp);

/* Inserts the -temp file (temp set) or a file whose name is typed at the console, at the
 * cursor of the current buffer. Returns 0 when the screen must be redrawn (lines were
 * inserted, or the prompt was left), -1 when the status line shows why nothing happened. */
int ED_InsertFile(bool temp);

/* Ends the editor with exit code 0 without saving anything. */
[[noreturn]] void ED_Quit();

/* The call's clock while the remote key loop waits (EDITOR_TIMELEFT: seconds left in the call,
 * EDITOR_IDLE: seconds without a key the call allows). A minute before the call's end, and
 * before the idle limit, the status line warns; at either the text is saved as a draft in
 * <message file>.draft (the message file itself stays as it was, so nothing half written is
 * posted) and the editor ends. ED_KeyCame restarts the idle measure. */
void ED_Clock();
void ED_KeyCame();

/* Makes the other buffer current; always paired with SCR_Swap. */
void ED_Swap();

/* Formats (at most 511 characters) and writes to the console, and in remote mode to the port;
 * for a UTF-8 terminal each code page 850 character goes out as its sequence. */
void ED_Output(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Sends a cursor move that ED_Output held back while more keys were waiting; the key loop calls
 * it before it reads the line with no key left in hand, and the exit before the end. */
void ED_SendHeldMove();

/* Remote mode with more keys already received and not yet taken (a paste, a fast line). */
bool ED_KeysWaiting();
