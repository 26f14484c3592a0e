/* Cursor motion and the key bindings both loops share (see keys.h).
 *
 * Motion keeps the cursor inside the current window: at its first and last rows Up and Down
 * move the window by a quarter of its height (at least one row, so that small windows still
 * follow the cursor). */
#include "editor/keys.h"

#include <algorithm>

#include "editor/line.h"
#include "editor/quillet.h"
#include "editor/screen.h"
#include "terminal/utf8.h"

static Screen* key_Win()
{
    return ED.scr_Screen_PS;
}

/* ==== Cursor motion ==== */

void KEY_Left()
{
    Screen* s = key_Win();
    if (s->col > 0) {
        ED_Output(SCR_SEQ_LEFT);
        s->col--;
    }
}

void KEY_Right()
{
    Screen* s = key_Win();
    if (s->col < SCR_MaxCol()) {
        ED_Output(SCR_SEQ_RIGHT);
        s->col++;
    }
}

void KEY_Up()
{
    Screen* s = key_Win();
    if (s->row > s->first) {
        ED_Output(SCR_SEQ_UP);
        s->row--;
    } else if (ED.ed_CurrBuf_PS->topLine > 0) {
        SCR_Scroll(-SCR_Step());
        SCR_GotoXY(s->col, s->first);
    }
}

void KEY_Down()
{
    Screen* s = key_Win();
    Buffer* b = ED.ed_CurrBuf_PS;
    if (s->row < SCR_LastRow()) {
        ED_Output(SCR_SEQ_DOWN);
        s->row++;
    } else if (ED_CurrIndex() < ED_LineCount(b)) {
        int top = b->topLine;
        SCR_Scroll(SCR_Step());
        SCR_GotoXY(s->col, std::min(s->row - (b->topLine - top) + 1, SCR_LastRow()));
    }
}

/* Onto the line just before the cursor's. On the window's first row KEY_Up moves the window
 * by a quarter and lands on its new top line, which is not that line. */
static void key_PrevLine()
{
    Screen* s = key_Win();
    int prev = ED_CurrIndex() - 1;
    KEY_Up();
    if (ED_CurrIndex() != prev)
        SCR_GotoXY(s->col, s->first + prev - ED.ed_CurrBuf_PS->topLine);
}

void KEY_End()
{
    Screen* s = key_Win();
    SCR_GotoXY(ED_PastEnd() ? 0 : ED_Len(ED_CurrIndex()), s->row);
}

void KEY_FwdWord()
{
    if (ED_PastEnd())
        return;
    Screen* s = key_Win();
    int i = ED_CurrIndex();
    const char* text = ED_Text(i);
    int len = ED_Len(i);
    /* A word start the cursor cannot stand on counts as none: go on to the next line. */
    for (int p = s->col + 1; p < len && p + 1 <= SCR_MaxCol(); p++)
        if (text[p] == ' ') {
            SCR_GotoXY(p + 1, s->row);
            return;
        }
    SCR_GotoXY(0, s->row);
    KEY_Down();
}

void KEY_RewWord()
{
    if (ED_PastEnd())
        return;
    Screen* s = key_Win();
    if (s->col == 0 && ED_CurrIndex() != 0) {
        key_PrevLine();
        KEY_End();
    }
    int i = ED_CurrIndex();
    const char* text = ED_Text(i);
    int len = ED_Len(i);
    /* Columns beyond the text count as part of a word. */
    auto isSpace = [&](int p) { return p < len && text[p] == ' '; };
    int p = s->col - 2;
    while (p > 0 && !isSpace(p))
        p--;
    SCR_GotoXY(p >= 1 && isSpace(p) ? p + 1 : 0, s->row);
}

void KEY_LineStart()
{
    SCR_GotoXY(0, key_Win()->row);
}

void KEY_BufStart()
{
    Screen* s = key_Win();
    Buffer* b = ED.ed_CurrBuf_PS;
    if (b->topLine != 0) {
        b->topLine = 0;
        SCR_DrawScreen();
    }
    SCR_GotoXY(0, s->first);
}

void KEY_BufEnd()
{
    Screen* s = key_Win();
    Buffer* b = ED.ed_CurrBuf_PS;
    int n = ED_LineCount(b);
    int top = std::max(0, n - s->height);
    if (top != b->topLine) {
        b->topLine = top;
        SCR_DrawScreen();
    }
    SCR_GotoXY(0, s->first + n - top - 1);
}

void KEY_PageUp()
{
    SCR_Scroll(-SCR_Page());
}

void KEY_PageDown()
{
    SCR_Scroll(SCR_Page());
}

void KEY_Backspace()
{
    Screen* s = key_Win();
    if (s->col > 0) {
        SCR_GotoXY(s->col - 1, s->row);
        LIN_DeleteChar(true);
    } else if (ED_CurrIndex() != 0) {
        key_PrevLine();
        KEY_End();
        /* On a line wider than the screen the cursor stops at the last column; the join
         * still goes to the line's end. */
        if (!ED_PastEnd() && s->col < ED_Len(ED_CurrIndex()))
            LIN_PullUp();
        else
            LIN_DeleteChar(true);
    }
}

void KEY_Name(const char* name)
{
    SCR_Status("%s", name);
}

int KEY_Next(int (*get)(), int* held, int own)
{
    int lead = *held;
    *held = -1;
    if (lead < 0)
        lead = get();
    if (!ED.ed_Utf8_B || lead < 0x80 || lead == own)
        return lead;
    UtfDecoder d;
    int c = UTF_Decode850(&d, (unsigned char)lead);
    bool whole = false;
    while (c == UTF_MORE) {
        int b = get();
        c = UTF_Decode850(&d, (unsigned char)b);
        whole = c != UTF_BROKEN;
        if (c == UTF_BROKEN) {
            *held = b;
            c = '?';
        }
    }
    /* A whole character that code page 850 lacks (the euro sign, curly quotes, an emoji):
     * the message keeps '?' for it, which the caller is told before saving. */
    if (whole && c == '?')
        SCR_Status("%s", KEY_NOT_IN_850);
    return KEY_CHAR | c;
}

/* ==== Shared bindings ==== */

static void key_DeleteChar()
{
    LIN_DeleteChar(true);
}

static void key_Tab()
{
    for (int k = 0; k < 8; k++)
        LIN_InsertChar(' ');
}

static void key_Enter()
{
    if (ED.ed_InQuote_B) {
        LIN_CopyLine();
        KEY_Down();
    } else {
        LIN_Enter(true);
    }
}

static void key_SwapWindows()
{
    if (!ED.ed_Quote_B)
        return;
    ED_Swap();
    SCR_Swap();
}

/* Save and quit; a save that failed keeps the editor open, so that nothing typed is lost
 * (the status line tells why, and the caller can try again or abort). */
static void key_SaveQuit()
{
    if (ED.ed_InQuote_B)
        return;
    if (ED_Save(false) == 0)
        ED_Quit();
}

static void key_Abort()
{
    ED_Quit();
}

static void key_RestoreTemp()
{
    if (ED.ed_InQuote_B)
        return;
    SCR_Status("Restoring temporary file...");
    if (ED_InsertFile(true) == 0)
        SCR_ReDraw();
}

static void key_SaveTemp()
{
    if (!ED.ed_InQuote_B)
        ED_Save(true);
}

static void key_Save()
{
    if (!ED.ed_InQuote_B)
        ED_Save(false);
}

struct KeyBinding {
    int key;
    void (*action)();
};

static const KeyBinding key_CtrlTable[] = {
    {1, KEY_LineStart},   /* Ctrl-A */
    {2, KEY_Left},        /* Ctrl-B */
    {4, key_DeleteChar},  /* Ctrl-D */
    {5, KEY_End},         /* Ctrl-E */
    {6, KEY_Right},       /* Ctrl-F */
    {9, key_Tab},         /* Tab: eight spaces, a tab is never stored */
    {11, LIN_Kill},       /* Ctrl-K */
    {12, SCR_ReDraw},     /* Ctrl-L */
    {13, key_Enter},      /* Enter */
    {14, KEY_Down},       /* Ctrl-N */
    {16, KEY_Up},         /* Ctrl-P */
    {21, SCR_Help},       /* Ctrl-U */
    {22, KEY_PageDown},   /* Ctrl-V */
    {23, key_SwapWindows}, /* Ctrl-W */
    {26, key_SaveQuit},   /* Ctrl-Z */
};

static const KeyBinding key_EscTable[] = {
    {27, key_Abort},
    {'<', KEY_BufStart},
    {'>', KEY_BufEnd},
    {'b', KEY_RewWord},
    {'f', KEY_FwdWord},
    {'r', key_RestoreTemp},
    {'s', key_SaveTemp},
    {'v', KEY_PageUp},
    {'z', key_Save},
};

template <size_t N>
static bool key_Dispatch(const KeyBinding (&table)[N], int key)
{
    for (const KeyBinding& k : table)
        if (k.key == key) {
            k.action();
            return true;
        }
    return false;
}

bool KEY_CtrlKey(int ch)
{
    return key_Dispatch(key_CtrlTable, ch);
}

bool KEY_EscKey(int ch)
{
    return key_Dispatch(key_EscTable, ch);
}
