/* Line editing at the cursor of the current buffer and window: inserting and deleting
 * characters, cutting, splitting with Enter, joining, adding whole lines, copying a quote line,
 * and the word wrap that reflows a paragraph. Each operation redraws only what it changed.
 *
 * A line keeps at most C - 2 characters (the wrap width); a longer one is wrapped at once,
 * after the last space or hyphen that fits, and the part pushed off joins the next line when
 * that line continues the paragraph. Texts longer than a line record never get stored: they
 * are wrapped into further lines first, so nothing typed or read is cut. */
#pragma once

/* Inserts ch at the cursor (padding with spaces when the cursor is beyond the text, and
 * making lines up to the cursor when it is past the end) and moves the cursor after it. */
void LIN_InsertChar(unsigned char ch);

/* Deletes the character under the cursor; at or beyond the end of the text it joins the next
 * line. Past the end nothing happens. */
void LIN_DeleteChar(bool redraw);

/* Cuts the line at the cursor; at or beyond its end joins the next line (emacs style). */
void LIN_Kill();

/* Splits the line at the cursor. The tail becomes a line of its own, or, when the next line
 * continues the paragraph, is joined to its front and the paragraph rewrapped. With redraw
 * the cursor ends at column 0 of the line holding the tail. */
void LIN_Enter(bool redraw);

/* Joins the next line onto the current one (at the cursor when it is beyond the text). */
void LIN_PullUp();

/* Inserts a line holding text before the cursor's line; the cursor moves down with that
 * line (the window scrolls when it is on the last row). Nothing is drawn. */
void LIN_AddLine(const char* text);

/* In the quote window: copies the current quote line into the message before the message
 * cursor's line; the message cursor moves down one line. */
void LIN_CopyLine();
