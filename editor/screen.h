/* Editor screen: the status line, the message window and the optional quote window, drawn
 * with ANSI sequences (all of them built here). The module never reads the terminal back:
 * the cursor is always where the current window record says. */
#pragma once

#include "editor/quillet.h"

/* Terminal sequences. */
#define SCR_SEQ_GOTO "\x1b[%d;%dH"
#define SCR_SEQ_HOME "\x1b[H"
#define SCR_SEQ_CLEAR "\x1b[2J"
#define SCR_SEQ_EOL "\x1b[K"
#define SCR_SEQ_UP "\x1b[A"
#define SCR_SEQ_DOWN "\x1b[B"
#define SCR_SEQ_RIGHT "\x1b[C"
#define SCR_SEQ_LEFT "\x1b[D"

constexpr const char* SCR_END_MARK = "<End>";
constexpr int SCR_STATUS_MAX = 99; /* status texts are cut to this many characters */

/* Mode 1 reads the screen size, lays out and draws both windows; other modes do nothing. */
void SCR_Fixtty(int mode);

/* The current window's separator row (and for the message window the header). */
void SCR_DrawTop();

/* All text rows of the current window; the cursor stays where it was. While more keys are
 * waiting the window is only marked, and drawn once by SCR_DrawPending. */
void SCR_DrawScreen();

/* The current window from the cursor's row to its last row, the "<End>" row after the last
 * line; the cursor stays where it was. Nothing while the window waits for SCR_DrawPending
 * and more keys are waiting: that redraw covers these rows. */
void SCR_DrawBelow();

/* Draws each window whose redraw was held back while keys were waiting, as its buffer is
 * now, so that a paste sends each row's final state once instead of at every scroll. The
 * key loop calls it when it has no key left in hand; the cursor stays where it was. */
void SCR_DrawPending();

/* Clears and redraws everything; the cursor stays where it was. */
void SCR_ReDraw();

/* Shows a message on the status line until the next redraw, cut to 99 characters and to
 * what the row holds. */
void SCR_Status(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Moves the current buffer's top line by n (clamped) and redraws the window when it moved.
 * The cursor keeps its screen position. */
void SCR_Scroll(int n);

/* Makes the other window current and puts the terminal cursor there. Paired with ED_Swap. */
void SCR_Swap();

/* The help page, until one key is pressed; comes back to the window it was called from. */
void SCR_Help();

/* ==== Cursor and geometry of the current window ==== */

/* Moves the terminal cursor and stores the position in the current window record. The column
 * is kept inside the screen. */
void SCR_GotoXY(int col, int row);

/* Writes text that starts at screen column col, cut so that it never reaches the last column
 * (a longer line would make the terminal wrap and shift every row below), then after. */
void SCR_PutText(const char* text, int col, const char* after = "");

int SCR_LastRow();    /* the window's last text row */
int SCR_MaxCol();     /* the rightmost column the cursor may stand on */
int SCR_WrapWidth();  /* the most characters a line keeps before it wraps (C - 2) */
int SCR_Step();       /* a quarter of the window, at least one row */
int SCR_Page();       /* a page: the window less one row of overlap, at least one row */
