/* Line editing and word wrap (see line.h).
 *
 * Notation: x and y are the cursor column and row of the current window, i the index of the
 * cursor's line. Texts are put together in std::string first and only stored in a line record
 * once they fit, so that no operation can write past a record, whatever the lines read from a
 * file or the screen width are. */
#include "editor/line.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "editor/keys.h"
#include "editor/quillet.h"
#include "editor/screen.h"

/* Carries a line's tail during a split, and a quote line into the message. */
static std::string lin_Scratch;

static Screen* lin_Win()
{
    return ED.scr_Screen_PS;
}

static bool lin_IsSpace(char c)
{
    return isspace((unsigned char)c) != 0;
}

/* True when line i + 1 does not continue the paragraph of line i: there is none, it is
 * empty, or it is indented. */
static bool lin_ParagraphEnds(int i)
{
    if (i + 1 >= ED_LineCount(ED.ed_CurrBuf_PS))
        return true;
    const char* next = ED_Text(i + 1);
    return next[0] == '\0' || lin_IsSpace(next[0]);
}

/* Makes the current buffer reach the cursor's line with empty lines and moves the "<End>"
 * marker below the cursor. 0, or -1 when a line could not be made. */
static int lin_ExtendToCursor()
{
    Screen* s = lin_Win();
    Buffer* b = ED.ed_CurrBuf_PS;
    int x = s->col, y = s->row;
    int d = ED_LineCount(b) - b->topLine; /* window row of the old marker */
    int want = ED_CurrIndex() + 1;
    while (ED_LineCount(b) < want)
        if (ED_InsertLine(ED_LineCount(b), "", __LINE__) != 0)
            return -1;
    if (d >= 0 && d < s->height) {
        SCR_GotoXY(0, s->first + d);
        ED_Output(SCR_SEQ_EOL);
    }
    if (y + 1 <= SCR_LastRow()) {
        SCR_GotoXY(0, y + 1);
        ED_Output("%s%s", SCR_END_MARK, SCR_SEQ_EOL);
    }
    SCR_GotoXY(x, y);
    return 0;
}

/* Stores text as line i, wrapping it when it is longer than the wrap width: the break comes
 * after the last space or hyphen in the first W - 1 columns (or after W characters when there
 * is none); the part pushed off joins the front of the next line when that line continues
 * the paragraph, else becomes a new line, and the line it lands in is wrapped in turn.
 * Returns how many characters moved off line i. */
static int lin_WrapLine(int i, std::string text)
{
    const int W = SCR_WrapWidth();
    const int len = (int)text.size();
    int kept = len;
    bool first = true;
    while ((int)text.size() > W) {
        int split = W;
        for (int p = W - 1; p >= 1; p--)
            if (lin_IsSpace(text[p]) || text[p] == '-') {
                split = p + 1;
                break;
            }
        std::string tail = text.substr(split);
        text.resize(split);
        if (lin_ParagraphEnds(i)) {
            if (ED_InsertLine(i + 1, "", __LINE__) != 0) {
                /* No room for another line: keep what fits rather than nothing. */
                text += tail;
                text.resize(std::min<size_t>(text.size(), LIN_MAX));
                break;
            }
            ED_SetText(i, text);
            text = tail;
        } else {
            ED_SetText(i, text);
            if (!lin_IsSpace(tail.back()))
                tail += ' ';
            text = tail + ED_Text(i + 1);
        }
        if (first) {
            kept = split;
            first = false;
        }
        i++;
    }
    ED_SetText(i, text);
    return len - kept;
}

void LIN_InsertChar(unsigned char ch)
{
    Screen* s = lin_Win();
    int x = s->col, y = s->row;
    if (ED_PastEnd() && lin_ExtendToCursor() != 0)
        return;
    int i = ED_CurrIndex();
    std::string text = ED_Text(i);
    if (x >= (int)text.size()) {
        text.resize(x, ' ');
        text += (char)ch;
    } else {
        text.insert(text.begin() + x, (char)ch);
    }

    if ((int)text.size() <= SCR_WrapWidth()) {
        ED_SetText(i, text);
        SCR_PutText(ED_Text(i) + x, x);
        SCR_GotoXY(x + 1, y);
        return;
    }

    int m = (int)text.size() - lin_WrapLine(i, text);
    SCR_GotoXY(0, y);
    SCR_DrawBelow();
    if (x < m) {
        SCR_GotoXY(x + 1, y);
        return;
    }
    /* The insertion point went to the next line. */
    if (y == SCR_LastRow()) {
        int top = ED.ed_CurrBuf_PS->topLine;
        SCR_Scroll(SCR_Step());
        y -= ED.ed_CurrBuf_PS->topLine - top;
    }
    SCR_GotoXY(x - m + 1, std::min(y + 1, SCR_LastRow()));
}

void LIN_Enter(bool redraw)
{
    Screen* s = lin_Win();
    int x = s->col, y = s->row;
    if (ED_PastEnd()) {
        if (y < SCR_LastRow())
            SCR_GotoXY(0, y + 1);
        return;
    }
    int i = ED_CurrIndex();
    std::string text = ED_Text(i);
    lin_Scratch.clear();
    if (x < (int)text.size()) {
        lin_Scratch = text.substr(x);
        ED_SetText(i, text.substr(0, x));
        if (redraw)
            ED_Output(SCR_SEQ_EOL);
    }

    if (lin_Scratch.empty() || x == 0 || lin_ParagraphEnds(i)) {
        if (ED_InsertLine(i + 1, lin_Scratch, __LINE__) != 0) {
            ED_SetText(i, text); /* keep the line whole */
            return;
        }
    } else {
        if (!lin_IsSpace(lin_Scratch.back()))
            lin_Scratch += ' ';
        lin_WrapLine(i + 1, lin_Scratch + ED_Text(i + 1));
    }

    if (redraw) {
        SCR_GotoXY(0, y);
        SCR_DrawBelow();
        SCR_GotoXY(0, y);
        KEY_Down();
    }
}

void LIN_PullUp()
{
    Screen* s = lin_Win();
    int i = ED_CurrIndex();
    if (ED_PastEnd() || i >= ED_LineCount(ED.ed_CurrBuf_PS) - 1)
        return;
    int x = s->col, y = s->row;
    std::string text = ED_Text(i);
    if (x > (int)text.size())
        text.resize(x, ' ');
    text += ED_Text(i + 1);
    ED_DeleteLine(i + 1);
    if ((int)text.size() > SCR_WrapWidth())
        lin_WrapLine(i, text);
    else
        ED_SetText(i, text);
    SCR_GotoXY(x, y);
    SCR_DrawBelow();
}

void LIN_DeleteChar(bool redraw)
{
    if (ED_PastEnd())
        return;
    Screen* s = lin_Win();
    int x = s->col, y = s->row;
    int i = ED_CurrIndex();
    std::string text = ED_Text(i);
    if (x >= (int)text.size()) {
        LIN_PullUp();
        return;
    }
    text.erase(text.begin() + x);
    ED_SetText(i, text);
    if (redraw) {
        SCR_PutText(ED_Text(i) + x, x, SCR_SEQ_EOL);
        SCR_GotoXY(x, y);
    }
}

void LIN_Kill()
{
    if (ED_PastEnd())
        return;
    int x = lin_Win()->col;
    int i = ED_CurrIndex();
    if (x < ED_Len(i)) {
        ED_SetText(i, std::string(ED_Text(i), x));
        ED_Output(SCR_SEQ_EOL);
    } else {
        LIN_PullUp();
    }
}

void LIN_AddLine(const char* text)
{
    Screen* s = lin_Win();
    Buffer* b = ED.ed_CurrBuf_PS;
    int want = ED_CurrIndex() + 1;
    while (ED_LineCount(b) < want)
        if (ED_InsertLine(ED_LineCount(b), "", __LINE__) != 0)
            return;
    if (ED_InsertLine(ED_CurrIndex(), text, __LINE__) != 0)
        return;
    s->col = 0;
    /* Keep the cursor inside the window: past its last row the window moves instead. */
    if (s->row < SCR_LastRow())
        s->row++;
    else
        b->topLine++;
}

void LIN_CopyLine()
{
    if (ED_PastEnd())
        return;
    lin_Scratch = ED_Text(ED_CurrIndex());
    ED_Swap();
    SCR_Swap();
    if ((!ED_PastEnd() || lin_ExtendToCursor() == 0) &&
        ED_InsertLine(ED_CurrIndex(), lin_Scratch, __LINE__) == 0) {
        SCR_DrawBelow();
        SCR_GotoXY(0, lin_Win()->row);
        KEY_Down();
    }
    ED_Swap();
    SCR_Swap();
}
