/* Editor screen (see screen.h): layout from EDITOR_LINES and EDITOR_COLUMNS, the header and
 * status line, drawing a window from its buffer, scrolling, switching windows, the help page.
 *
 * Layout with L lines: row 0 status line, row 1 separator, the message window from row 2;
 * with a quote file the quote window takes the rows L - L/5 to L - 2 below its own separator
 * and the last row stays empty. */
#include "editor/screen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/pckeys.h"
#include "editor/vtkeys.h"

static const char scr_Header[] =
    "Quillet v1.4                                          (^U=Help) (ESC+ESC=Abort)";

/* Sizes the layout still works with: every window keeps at least one row and a line keeps
 * room to wrap. Values outside are taken as the nearest of these. */
enum { SCR_MIN_LINES = 3, SCR_MIN_LINES_QUOTE = 10, SCR_MIN_COLS = 20, SCR_MAX_SIZE = 1000 };

static const char* const scr_HelpText[] = {
    "<Up>    or ^P moves to previous line          <Esc><Esc> Aborts message\r\n",
    "<Down>  or ^N moves to next line              ^Z saves and quits\r\n",
    "<Left>  or ^B moves back one char             ^L redraws the screen\r\n",
    "<Right> or ^F moves forward one char\r\n",
    "<Home>  or ^A moves to the start of the line\r\n",
    "<End>   or ^E moves to the end of the line\r\n",
    "<PgDn>  or ^V scrolls one page down\r\n",
    "<PgUp>  or <esc>v scrolls one page up ^W swaps between message and quote window\r\n",
    "<Esc>f moves one word forward         <Enter> copies one line from the quote\r\n",
    "<Esc>b moves one word backward                to the message\r\n",
    "<Esc>s saves message in temporary file\r\n",
    "<Esc>r restore message from temporary file\r\n",
    "\r\n",
    "^K deletes to the end of the line, emacs style\r\n",
    "<Del> or ^D deletes the character under the cursor\r\n",
    "<Backspace> or ^H deletes the character to the left of the cursor\r\n",
    "\r\n",
    "(Press any key to return to the message.)",
};

static Screen* scr_Cur()
{
    return ED.scr_Screen_PS;
}

/* ==== Geometry ==== */

static int scr_EnvSize(const char* name, int fallback, int minimum)
{
    const char* v = getenv(name);
    long n = v ? strtol(v, nullptr, 10) : fallback;
    return (int)std::clamp<long>(n, minimum, SCR_MAX_SIZE);
}

int SCR_LastRow()
{
    return scr_Cur()->first + scr_Cur()->height - 1;
}

int SCR_MaxCol()
{
    return std::min(scr_Cur()->cols - 1, LIN_MAX);
}

int SCR_WrapWidth()
{
    return std::min(scr_Cur()->cols - 2, LIN_MAX);
}

int SCR_Step()
{
    return std::max(1, scr_Cur()->height / 4);
}

int SCR_Page()
{
    return std::max(1, scr_Cur()->height - 1);
}

/* ==== Cursor and text ==== */

void SCR_GotoXY(int col, int row)
{
    Screen* s = scr_Cur();
    s->col = std::clamp(col, 0, std::max(0, SCR_MaxCol()));
    s->row = row;
    ED_Output(SCR_SEQ_GOTO, s->row + 1, s->col + 1);
}

static int scr_Room(int col)
{
    return std::max(0, scr_Cur()->cols - 1 - col);
}

/* At most room characters of a line as the terminal is to show them. Control bytes (which
 * only a file can put into a line) would act on the terminal, moving the cursor or clearing
 * the screen; each shows as one '?' instead, so that columns on the screen stay columns in
 * the text. The text itself keeps them. */
static std::string scr_Visible(const char* text, int room)
{
    std::string out;
    for (int k = 0; k < room && text[k] != '\0'; k++) {
        unsigned char c = (unsigned char)text[k];
        out.push_back(c < 32 || c == 127 ? '?' : (char)c);
    }
    return out;
}

void SCR_PutText(const char* text, int col, const char* after)
{
    ED_Output("%s%s", scr_Visible(text, scr_Room(col)).c_str(), after);
}

/* ==== Drawing ==== */

void SCR_Status(const char* format, ...)
{
    Screen* s = scr_Cur();
    int col = s->col, row = s->row;
    ED_Output(SCR_SEQ_HOME);
    char area[SCR_STATUS_MAX + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(area, sizeof area, format, ap);
    va_end(ap);
    ED_Output("%.*s", std::min(SCR_STATUS_MAX, scr_Room(0)), area); /* one row, never wrapped */
    ED_Output(SCR_SEQ_EOL);
    SCR_GotoXY(col, row);
}

void SCR_DrawTop()
{
    Screen* s = scr_Cur();
    SCR_GotoXY(0, s->first - 1);
    if (!s->quote)
        SCR_Status("%s", scr_Header);
    char dashes[ED_OUTPUT_MAX + 1];
    for (int left = s->cols; left > 0;) {
        int n = std::min(left, ED_OUTPUT_MAX);
        std::fill(dashes, dashes + n, '-');
        dashes[n] = '\0';
        ED_Output("%s", dashes);
        left -= n;
    }
    SCR_GotoXY(0, s->first);
}

void SCR_DrawBelow()
{
    Screen* s = scr_Cur();
    if (s->pending && ED_KeysWaiting())
        return;
    Buffer* b = ED.ed_CurrBuf_PS;
    int col = s->col, row = s->row;
    int n = ED_LineCount(b);
    int last = b->topLine + s->height - 1;
    /* The last row gets no line feed, so the terminal never scrolls. */
    for (int i = ED_CurrIndex(); i <= last; i++) {
        const char* end = i == last ? "" : "\n";
        if (i < n)
            ED_Output("\r%s%s%s", scr_Visible(ED_Text(i), scr_Room(0)).c_str(), SCR_SEQ_EOL, end);
        else if (i == n)
            ED_Output("\r%s%s%s", SCR_END_MARK, SCR_SEQ_EOL, end);
        else
            ED_Output("\r%s%s", SCR_SEQ_EOL, end);
    }
    SCR_GotoXY(col, row);
}

static void scr_DrawWindow()
{
    Screen* s = scr_Cur();
    int col = s->col, row = s->row;
    s->pending = false;
    SCR_GotoXY(0, s->first);
    SCR_DrawBelow();
    SCR_GotoXY(col, row);
}

void SCR_DrawScreen()
{
    /* Nothing is read back from the terminal, so the rows may wait until the keys in hand
     * are done; a paste that scrolls at every few lines then draws the window once. */
    if (ED_KeysWaiting())
        scr_Cur()->pending = true;
    else
        scr_DrawWindow();
}

/* Draws the other window (its separator too when top) and comes back; that window's cursor
 * is kept. */
static void scr_DrawOther(bool top)
{
    ED_Swap();
    SCR_Swap();
    Screen* s = scr_Cur();
    int col = s->col, row = s->row;
    if (top) {
        SCR_DrawTop();
        SCR_DrawScreen();
    } else {
        scr_DrawWindow();
    }
    s->col = col;
    s->row = row;
    ED_Swap();
    SCR_Swap();
}

void SCR_DrawPending()
{
    if (scr_Cur()->pending)
        scr_DrawWindow();
    Screen* other = scr_Cur()->quote ? &ED.scr_MsgScreen : &ED.scr_QuoteScreen;
    if (other->pending && ED.ed_Quote_B)
        scr_DrawOther(false);
}

void SCR_ReDraw()
{
    Screen* s = scr_Cur();
    int col = s->col, row = s->row;
    ED_Output(SCR_SEQ_CLEAR);
    SCR_DrawTop();
    SCR_DrawScreen();
    if (ED.ed_Quote_B)
        scr_DrawOther(true);
    SCR_GotoXY(col, row);
}

void SCR_Scroll(int n)
{
    Screen* s = scr_Cur();
    Buffer* b = ED.ed_CurrBuf_PS;
    int count = ED_LineCount(b);
    long top = (long)b->topLine + n;
    if (top > count)
        top = count - s->height / 2;
    if (top < 0)
        top = 0;
    if (top == b->topLine)
        return;
    b->topLine = (int)top;
    SCR_DrawScreen();
}

void SCR_Swap()
{
    ED.scr_Screen_PS = scr_Cur()->quote ? &ED.scr_MsgScreen : &ED.scr_QuoteScreen;
    SCR_GotoXY(scr_Cur()->col, scr_Cur()->row);
}

void SCR_Help()
{
    Screen* from = scr_Cur();
    int col = from->col, row = from->row;
    bool switched = false;
    if (ED.ed_InQuote_B) {
        ED_Swap();
        SCR_Swap();
        switched = true;
    }
    Screen* msg = scr_Cur();
    int msgCol = msg->col, msgRow = msg->row;

    /* Both windows are drawn again after the page; a held redraw must not land on it. */
    ED.scr_MsgScreen.pending = ED.scr_QuoteScreen.pending = false;
    ED_Output(SCR_SEQ_CLEAR);
    SCR_DrawTop();
    for (const char* text : scr_HelpText)
        ED_Output("%s", text);
    if (ED.ed_Local_B)
        PCKEY_WaitKey();
    else
        VTKEY_WaitKey();

    ED_Output(SCR_SEQ_CLEAR);
    SCR_DrawTop();
    SCR_DrawScreen();
    msg->col = msgCol;
    msg->row = msgRow;
    if (ED.ed_Quote_B)
        scr_DrawOther(true);
    if (switched) {
        ED_Swap();
        SCR_Swap();
    }
    SCR_GotoXY(col, row);
}

/* ==== Set-up ==== */

/* Geometry of the current window from the environment, then its separator and text. */
static void scr_SetupWindow()
{
    Screen* s = scr_Cur();
    int minLines = ED.ed_Quote_B ? SCR_MIN_LINES_QUOTE : SCR_MIN_LINES;
    int L = scr_EnvSize("EDITOR_LINES", 25, minLines);
    s->lines = L;
    s->cols = scr_EnvSize("EDITOR_COLUMNS", 80, SCR_MIN_COLS);
    s->col = 0;
    if (s->quote) {
        s->height = L / 5 - 1;
        s->row = s->first = L - s->height - 1;
    } else {
        s->row = s->first = 2;
        s->height = L - 2;
        if (ED.ed_Quote_B)
            s->height -= L / 5 + 1;
    }
    SCR_DrawTop();
    SCR_DrawScreen();
}

void SCR_Fixtty(int mode)
{
    if (mode != 1)
        return;
    ED.scr_MsgScreen.quote = false;
    ED.scr_QuoteScreen.quote = true;
    ED_Output(SCR_SEQ_HOME);
    ED_Output(SCR_SEQ_CLEAR);
    scr_SetupWindow();
    if (ED.ed_Quote_B) {
        ED_Swap();
        SCR_Swap();
        scr_SetupWindow();
        ED_Swap();
        SCR_Swap();
    }
}
