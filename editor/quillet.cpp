/* Quillet's entry module: the command line, the two buffers and their line tables, reading
 * files into buffers with tab expansion, saving the message (or into the temporary file),
 * inserting a file at the cursor, quitting, and ED_Output, the one routine every byte for the
 * screen goes through (the console always, the caller's port as well in remote mode).
 *
 * The message file is rewritten only by a save; every ordinary end, saved or aborted, exits
 * with code 0, and the script that started the editor judges the result by the file. */
#include "editor/quillet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>

#include "editor/line.h"
#include "editor/pckeys.h"
#include "editor/screen.h"
#include "editor/vtkeys.h"
#include "platform/console.h"
#include "platform/rewrite.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "terminal/serial.h"
#include "terminal/utf8.h"

Editor ED;

/* ==== Output ==== */

/* While more keys are waiting (a paste, a fast line), cursor moves are held back: only the
 * last one before the next text counts, and none is sent when the caller's cursor already
 * stands there. The caller's cursor is followed through every byte sent; where its place is
 * not certain, the held move is always sent. Keys typed one at a time get exactly the bytes
 * they always did. */
static int ed_CurRow = -1, ed_CurCol = -1; /* the caller's cursor, 0-based; -1 not known */
static int ed_HeldRow = -1, ed_HeldCol = -1; /* a move held back; -1 none */
static std::vector<bool> ed_BlankRow;        /* rows known to show nothing */

static void ed_SetBlank(int row, bool blank)
{
    if (row < 0)
        return;
    if ((size_t)row >= ed_BlankRow.size())
        ed_BlankRow.resize((size_t)row + 1, false);
    ed_BlankRow[(size_t)row] = blank;
}

static bool ed_IsBlank(int row)
{
    return row >= 0 && (size_t)row < ed_BlankRow.size() && ed_BlankRow[(size_t)row];
}

/* A cursor move "ESC [ row ; col H" at p (n bytes on): its 1-based row and column and its
 * length, or 0 when p holds none. */
static size_t ed_Move(const char* p, size_t n, int* row, int* col)
{
    if (n < 6 || p[0] != 0x1B || p[1] != '[')
        return 0;
    size_t i = 2;
    int v[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        size_t start = i;
        while (i < n && p[i] >= '0' && p[i] <= '9' && i - start < 6)
            v[k] = v[k] * 10 + (p[i++] - '0');
        if (i == start || i >= n || p[i] != (k == 0 ? ';' : 'H'))
            return 0;
        i++;
    }
    *row = v[0];
    *col = v[1];
    return i;
}

static void ed_Follow(const char* p, size_t n)
{
    const Screen& scr = ED.scr_MsgScreen;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        int row = 0, col = 0;
        if (c == 0x1B) {
            if (size_t used = ed_Move(p + i, n - i, &row, &col)) {
                ed_CurRow = row - 1;
                ed_CurCol = col - 1;
                i += used - 1;
            } else if (i + 2 < n && p[i + 1] == '[' && (p[i + 2] == 'H' || p[i + 2] == 'K')) {
                if (p[i + 2] == 'H')
                    ed_CurRow = ed_CurCol = 0;
                else if (ed_CurCol == 0)
                    ed_SetBlank(ed_CurRow, true);
                i += 2; /* clearing to the end of the line leaves the cursor where it is */
            } else if (i + 3 < n && memcmp(p + i, "\x1b[2J", 4) == 0) {
                ed_BlankRow.assign(std::max<size_t>(ed_BlankRow.size(), (size_t)scr.lines + 1), true);
                i += 3; /* the cursor stays */
                continue;
            } else {
                ed_CurRow = -1;
            }
        } else if (ed_CurRow < 0) {
            if (c >= 32)
                ed_BlankRow.assign(ed_BlankRow.size(), false); /* somewhere, something shows */
            continue; /* not known until the next move */
        } else if (c == '\r') {
            ed_CurCol = 0;
        } else if (c == '\n' && ed_CurRow + 1 < scr.lines) {
            ed_CurRow++;
        } else if (c >= 32 && c != 127 && (c < 128 || ED.ed_Utf8_B) && ed_CurCol + 2 < scr.cols) {
            ed_SetBlank(ed_CurRow, false);
            ed_CurCol++;
        } else {
            ed_SetBlank(ed_CurRow, false);
            ed_CurRow = -1;
        }
    }
}

static void ed_Send(const char* area, int n)
{
    std::string utf8;
    const char* bytes = area;
    if (ED.ed_Utf8_B) {
        UTF_Append850(&utf8, area, (size_t)n);
        bytes = utf8.data();
    }
    size_t len = ED.ed_Utf8_B ? utf8.size() : (size_t)n;
    if (FILE* copy = PLT_ScreenCopy())
        fwrite(bytes, 1, len, copy);
    /* Remotely a key's output (and that of the keys already waiting) is collected and sent
     * in one write, with the console, when the key loop next reads the line. */
    if (ED.ed_Local_B || SER_Handle() <= 0) {
        fflush(stdout);
        return;
    }
    SER_Write(bytes, (int)len); /* a failure is reported by the driver; the carrier check decides */
    ed_Follow(area, (size_t)n);
}

void ED_SendHeldMove()
{
    if (ed_HeldRow < 0)
        return;
    int row = ed_HeldRow, col = ed_HeldCol;
    ed_HeldRow = -1;
    if (row == ed_CurRow && col == ed_CurCol)
        return;
    char area[32];
    int n = snprintf(area, sizeof area, "\x1b[%d;%dH", row + 1, col + 1);
    ed_Send(area, n);
}

bool ED_KeysWaiting()
{
    return !ED.ed_Local_B && SER_Handle() > 0 && SER_HasInput();
}

void ED_Output(const char* format, ...)
{
    bool remote = !ED.ed_Local_B && SER_Handle() > 0;
    va_list ap;
    if (remote && SER_HasInput() && strcmp(format, SCR_SEQ_GOTO) == 0) {
        va_start(ap, format); /* a move to hold: no need to format it */
        ed_HeldRow = va_arg(ap, int) - 1;
        ed_HeldCol = va_arg(ap, int) - 1;
        va_end(ap);
        return;
    }
    char area[ED_OUTPUT_MAX + 1];
    va_start(ap, format);
    int n = vsnprintf(area, sizeof area, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > ED_OUTPUT_MAX)
        n = ED_OUTPUT_MAX;
    if (remote && SER_HasInput()) {
        int row = 0, col = 0;
        if (ed_Move(area, (size_t)n, &row, &col) == (size_t)n) {
            ed_HeldRow = row - 1;
            ed_HeldCol = col - 1;
            return;
        }
        /* Clearing a row that shows nothing already only moves the cursor. */
        int at = ed_HeldRow >= 0 ? ed_HeldRow : ed_CurRow;
        bool down = strcmp(area, "\r" SCR_SEQ_EOL "\n") == 0;
        if (ed_IsBlank(at) && (down || strcmp(area, "\r" SCR_SEQ_EOL) == 0) &&
            (!down || at + 1 < ED.scr_MsgScreen.lines)) {
            ed_HeldRow = at + (down ? 1 : 0);
            ed_HeldCol = 0;
            return;
        }
    }
    ED_SendHeldMove();
    ed_Send(area, n);
}

/* ==== Line tables ==== */

/* The room a line block of a text of len characters has: the allocator's 16-byte steps
 * (less its 8 bytes of bookkeeping) are used, so that a line growing by a character at a
 * time is moved only every few characters, at no cost in memory. A block never shrinks, so
 * the room of the text it holds now is never more than it has. */
static size_t ed_Room(size_t len)
{
    return (len + 1 + 8 + 15) / 16 * 16 - 8;
}

static LineText ed_NewLine(const std::string& text)
{
    size_t n = std::min<size_t>(text.size(), LIN_MAX);
    LineText line(new (std::nothrow) char[ed_Room(n)]);
    if (!line)
        return nullptr;
    memcpy(line.get(), text.data(), n);
    line[n] = '\0';
    return line;
}

/* Makes room for one more entry, doubling the table when it is full. */
static bool ed_Grow(Buffer* b)
{
    if (ED_LineCount(b) < b->capacity)
        return true;
    int want = b->capacity > 0 ? b->capacity * 2 : ED_TABLE_START;
    try {
        b->lines.reserve((size_t)want);
    } catch (const std::exception&) {
        return false;
    }
    b->capacity = want;
    return true;
}

int ED_CurrIndex()
{
    const Screen* s = ED.scr_Screen_PS;
    return ED.ed_CurrBuf_PS->topLine + s->row - s->first;
}

bool ED_PastEnd()
{
    return ED_CurrIndex() >= ED_LineCount(ED.ed_CurrBuf_PS);
}

const char* ED_Text(int i)
{
    return ED.ed_CurrBuf_PS->lines[(size_t)i].get();
}

int ED_Len(int i)
{
    return (int)strlen(ED_Text(i));
}

void ED_SetText(int i, const std::string& text)
{
    LineText& line = ED.ed_CurrBuf_PS->lines[(size_t)i];
    size_t n = std::min<size_t>(text.size(), LIN_MAX);
    if (n + 1 <= ed_Room(strlen(line.get()))) { /* fits the block it has */
        memmove(line.get(), text.data(), n);
        line[n] = '\0';
        return;
    }
    LineText longer = ed_NewLine(text);
    if (!longer) {
        ED_Output("Out of memory. Couldn't allocate %d bytes.\n", (int)n + 1);
        return;
    }
    line = std::move(longer);
}

int ED_InsertLine(int i, const std::string& text, int srcLine)
{
    Buffer* b = ED.ed_CurrBuf_PS;
    if (ED_LineCount(b) >= ED_MAX_LINES) {
        SCR_Status("No room for more lines (at most %d).", ED_MAX_LINES);
        return -1;
    }
    LineText line = ed_Grow(b) ? ed_NewLine(text) : nullptr;
    if (!line) {
        ED_Output("%d: Out of memory. Couldn't allocate %d bytes.\n", srcLine, LIN_SIZE);
        return -1;
    }
    b->lines.insert(b->lines.begin() + i, std::move(line));
    return 0;
}

void ED_DeleteLine(int i)
{
    Buffer* b = ED.ed_CurrBuf_PS;
    b->lines.erase(b->lines.begin() + i);
}

/* ==== Reading files ==== */

/* Text-mode reading in pieces: a piece ends at a line end or after max characters. A line
 * that is exactly max characters long gives one piece, not an extra empty one. NUL bytes
 * read as spaces, so that the rest of their line is kept. */
struct EdReader {
    FILE* f;
    int pending = EOF - 1;

    int get()
    {
        if (pending != EOF - 1) {
            int c = pending;
            pending = EOF - 1;
            return c;
        }
        return PLT_TGetC(f);
    }

    /* False at end of file with nothing read. */
    bool piece(int max, std::string* out)
    {
        out->clear();
        int c = EOF;
        while ((int)out->size() < max) {
            c = get();
            if (c == EOF || c == '\n')
                break;
            out->push_back(c == '\0' ? ' ' : (char)c);
        }
        if (c == EOF && out->empty())
            return false;
        if ((int)out->size() == max) {
            int next = get();
            if (next != '\n')
                pending = next;
        }
        return true;
    }
};

/* Tabs to spaces, with stops every 8 columns. A line that passes 256 columns after a tab
 * stops the program, unless cut is set: a quote line is then cut there, since the quote is
 * only read and a message must be answerable whatever its lines hold. */
static void ed_ExpandTabs(std::string* line, bool cut)
{
    if (line->find('\t') == std::string::npos)
        return;
    std::string out;
    for (char c : *line) {
        if (c != '\t') {
            out.push_back(c);
            continue;
        }
        out.append(8 - out.size() % 8, ' ');
        if (out.size() > (size_t)ED_TAB_LIMIT && cut) {
            out.resize(ED_TAB_LIMIT);
            break;
        }
        if (out.size() > (size_t)ED_TAB_LIMIT) {
            ED_Output("Too many tabs on one line!\n");
            ED_Quit();
        }
    }
    *line = out;
}

static void ed_Append(Buffer* b, const std::string& text, int srcLine)
{
    LineText line = ed_Grow(b) ? ed_NewLine(text) : nullptr;
    if (!line) {
        ED_Output("%d: Out of memory! Couldn't allocate %d bytes.\n", srcLine, LIN_SIZE);
        exit(1);
    }
    b->lines.push_back(std::move(line));
}

/* Reads a file into a buffer in pieces of at most 126 characters, tabs expanded. A file that
 * cannot be opened reads as empty; an empty buffer gets one empty line. A piece longer than a
 * line after expansion goes on in further lines. A quote stops at ED_MAX_LINES lines (and
 * cuts a line of too many tabs); a longer message stops the program before anything of it
 * can be saved shorter. */
static void ed_ReadFile(Buffer* b, const std::string& name, bool quote)
{
    if (b->capacity == 0 && !ed_Grow(b)) {
        ED_Output("%d: Out of memory! Couldn't allocate %d bytes.\n", __LINE__,
               (int)(ED_TABLE_START * sizeof(void*)));
        exit(1);
    }
    FILE* f = fopen(name.c_str(), "rb");
    b->topLine = 0;
    b->lines.clear();
    b->fileName = name;
    if (f) {
        EdReader r{f};
        std::string piece;
        while (r.piece(ED_READ_PIECE, &piece)) {
            ed_ExpandTabs(&piece, quote);
            size_t at = 0;
            do {
                if (ED_LineCount(b) >= ED_MAX_LINES)
                    break;
                ed_Append(b, piece.substr(at, LIN_MAX), __LINE__);
                at += LIN_MAX;
            } while (at < piece.size());
            if (ED_LineCount(b) >= ED_MAX_LINES) {
                if (quote)
                    break;
                ED_Output("The message is too long: more than %d lines!\n", ED_MAX_LINES);
                ED_Quit();
            }
        }
        fclose(f);
    }
    if (b->lines.empty()) {
        LineText line = ed_NewLine("");
        if (!line) {
            ED_Output("%d: Out of memory! Can't allocate %d bytes.\n", __LINE__, LIN_SIZE);
            ED_Quit();
        }
        b->lines.push_back(std::move(line));
    }
}

/* ==== Saving, inserting, quitting ==== */

/* Bytes the message text takes as the script will read it (a line end each). */
static size_t ed_TextBytes()
{
    size_t n = 0;
    for (const LineText& line : ED.ed_MsgBuf.lines)
        n += strlen(line.get()) + 1;
    return n;
}

/* Writes the message text to path through <path>.new. */
static int ed_WriteText(const char* path)
{
    return PLT_RewriteFile(path, false, [](FILE* f) {
        for (const LineText& line : ED.ed_MsgBuf.lines)
            if (!PLT_TPrintf(f, "%s\n", line.get()))
                return false;
        return true;
    });
}

int ED_Save(bool temp)
{
    const std::string* name;
    if (!temp && ED.ed_MaxBytes && ed_TextBytes() > ED.ed_MaxBytes) {
        SCR_Status("The message is too long to save: %zu bytes, at most %zu.", ed_TextBytes(),
                   ED.ed_MaxBytes);
        return -1;
    }
    if (temp) {
        if (ED.ed_TempName.empty()) {
            SCR_Status("No temp file.");
            return -1;
        }
        SCR_Status("Saving temp file...");
        name = &ED.ed_TempName;
    } else {
        SCR_Status("Saving...");
        name = &ED.ed_MsgBuf.fileName;
    }
    /* The text goes to <file>.new first and replaces the file in one step, so a failed
     * write (a full disk) never leaves the file half written: what it held before stays, and
     * the text stays in the editor for another try. */
    int rc = ed_WriteText(name->c_str());
    if (rc == PLT_REWRITE_OPEN) {
        SCR_Status("Cannot open file! (Error %d)", errno);
        return -1;
    }
    if (rc != PLT_REWRITE_OK) {
        SCR_Status("Cannot write to file! (Error %d)", errno);
        return -1;
    }
    SCR_Status(temp ? "Saving temp file... Done!" : "Saving... Done!");
    return 0;
}

/* Reads a file name typed at the console after the "Insert file: " prompt, with echo and
 * backspace; Enter ends it, ESC gives up. False when no name was given. The echo stops at the
 * row's end, so that a long name never spills onto the row below. The name is kept in code
 * page 850 like everything typed (a UTF-8 character is one of its bytes). */
static bool ed_ReadName(std::string* name, int echoRoom)
{
    name->clear();
    for (;;) {
        int key = PCKEY_WaitKey();
        int ch = key & 0xFF; /* a UTF-8 character (KEY_CHAR) is text, never a key below */
        if (key == '\r' || key == '\n')
            return !name->empty();
        if (key == 27)
            return false;
        if (key == 0 || key == PLT_KEY_EXT) {
            PCKEY_WaitKey(); /* an extended key has no place in a name */
        } else if (key == 8 || key == 127) {
            if (!name->empty()) {
                if ((int)name->size() <= echoRoom)
                    ED_Output("\b \b");
                name->pop_back();
            }
        } else if (ch >= 32 && (int)name->size() < ED_INSERT_NAME) {
            name->push_back((char)ch);
            if ((int)name->size() <= echoRoom)
                ED_Output("%c", ch);
        }
    }
}

int ED_InsertFile(bool temp)
{
    std::string name;
    if (temp) {
        if (ED.ed_TempName.empty()) {
            SCR_Status("No temp file.");
            return -1;
        }
        name = ED.ed_TempName;
    } else {
        ED_Output(SCR_SEQ_HOME);
        ED_Output(SCR_SEQ_EOL);
        static const char prompt[] = "Insert file: ";
        ED_Output("%s", prompt);
        if (!ed_ReadName(&name, ED.scr_Screen_PS->cols - 1 - (int)(sizeof prompt - 1)))
            return 0;
    }
    /* A name typed on a UTF-8 console names the file in UTF-8, as the system spells it. */
    std::string path;
    if (ED.ed_Utf8_B && !temp)
        UTF_Append850(&path, name.data(), name.size());
    else
        path = name;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        int err = errno;
        SCR_Status("Error %d opening '%s'. (%s)", err, name.c_str(), strerror(err));
        return -1;
    }
    EdReader r{f};
    std::string piece;
    while (r.piece(ED_INSERT_PIECE, &piece))
        LIN_AddLine(piece.c_str());
    fclose(f);
    return 0;
}

void ED_Quit()
{
    Screen* s = ED.scr_Screen_PS;
    SCR_DrawPending(); /* the caller's last screen shows the message as it was saved */
    ED_Output(SCR_SEQ_GOTO, s->lines + 1, 1);
    s->col = 0;
    s->row = s->lines;
    ED_Output("\n");
    if (!ED.ed_Local_B && SER_Handle() > 0) {
        ED_SendHeldMove();
        SER_Exit();
    }
    ED.ed_MsgBuf.lines.clear();
    ED.ed_QuoteBuf.lines.clear();
    exit(0);
}

/* ==== The call's clock ==== */

constexpr long long ED_WARN_MS = 60000; /* the warning before the call's end */

static long long ed_EndMs = 0;  /* when the call ends (monotonic); 0 no end known */
static long long ed_IdleMs = 0; /* keys may pause this long; 0 no limit */
static long long ed_LastKeyMs = 0;
static bool ed_EndWarned = false, ed_IdleWarned = false;

static long long ed_NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A whole number of seconds from the environment, or -1. */
static long long ed_EnvSeconds(const char* name)
{
    const char* v = getenv(name);
    if (!v || *v < '0' || *v > '9')
        return -1;
    return strtoll(v, nullptr, 10);
}

static void ed_StartClock()
{
    long long now = ed_NowMs();
    long long left = ed_EnvSeconds("EDITOR_TIMELEFT");
    long long idle = ed_EnvSeconds("EDITOR_IDLE");
    ed_EndMs = left >= 0 ? now + left * 1000 : 0;
    ed_IdleMs = idle > 0 ? idle * 1000 : 0;
    ed_LastKeyMs = now;
    long long max = ed_EnvSeconds("EDITOR_MESSAGE_MAX");
    ED.ed_MaxBytes = max > 0 ? (size_t)max : 0;
}

/* Keeps the text typed so far in <file>.draft, where the script finds it for the next call;
 * false when there was none or it could not be written. */
static bool ed_KeepText()
{
    bool text = false;
    for (const LineText& line : ED.ed_MsgBuf.lines)
        text = text || line[0] != '\0';
    return text && ed_WriteText((ED.ed_MsgBuf.fileName + ".draft").c_str()) == PLT_REWRITE_OK;
}

/* The caller hung up: the text is kept as a draft too. Nothing is shown; no one is there to
 * see it. */
static void ed_KeepDraft()
{
    ed_KeepText();
}

/* Keeps the text in <file>.draft and ends: the call's time or the caller's patience is over. */
[[noreturn]] static void ed_EndWithDraft(const char* why)
{
    if (ed_KeepText())
        SCR_Status("%s: your text is kept as a draft.", why);
    else
        SCR_Status("%s.", why);
    ED_Quit();
}

void ED_KeyCame()
{
    ed_LastKeyMs = ed_NowMs();
    ed_IdleWarned = false;
}

void ED_Clock()
{
    long long now = ed_NowMs();
    if (ed_EndMs && now >= ed_EndMs)
        ed_EndWithDraft("The time for this call is up");
    if (ed_IdleMs && now - ed_LastKeyMs >= ed_IdleMs)
        ed_EndWithDraft("No key for a long time");
    if (ed_EndMs && !ed_EndWarned && ed_EndMs - now <= ED_WARN_MS) {
        ed_EndWarned = true;
        SCR_Status("%lld seconds left in this call; then your text is kept as a draft.",
                   (ed_EndMs - now + 999) / 1000);
        ED_SendHeldMove();
    }
    /* The idle warning comes half way, at most 30 seconds before the end. */
    long long warnAt = ed_IdleMs - std::min(ed_IdleMs / 2, 30000LL);
    if (ed_IdleMs && !ed_IdleWarned && now - ed_LastKeyMs >= warnAt) {
        ed_IdleWarned = true;
        SCR_Status("Still there? Without a key the editor ends in %lld seconds.",
                   (ed_IdleMs - (now - ed_LastKeyMs) + 999) / 1000);
        ED_SendHeldMove();
    }
}

void ED_Swap()
{
    if (ED.ed_InQuote_B) {
        ED.ed_CurrBuf_PS = &ED.ed_MsgBuf;
        ED.ed_InQuote_B = false;
    } else {
        ED.ed_CurrBuf_PS = &ED.ed_QuoteBuf;
        ED.ed_InQuote_B = true;
    }
}

/* ==== Command line ==== */

[[noreturn]] static void ed_Fail(const char* text)
{
    ED_Output("%s", text);
    exit(1);
}

static void ed_ParseArgs(int argc, char** argv)
{
    ED.ed_TempName.clear();
    ED.ed_Local_B = true;
    const char* bs = getenv("EDITOR_BACKSPACE");
    ED.ed_DelLeft_B = bs && strtol(bs, nullptr, 10) == 127;
    /* The launcher's setting; a script that knows its caller's set can give -utf8 itself. */
    const char* utf8 = getenv("EDITOR_UTF8");
    ED.ed_Utf8_B = utf8 != nullptr && utf8[0] != '\0' && strcmp(utf8, "0") != 0;
    std::string quoteName, msgName;
    bool haveQuote = false, haveMsg = false;

    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            msgName = arg; /* the last one counts */
            haveMsg = true;
            continue;
        }
        switch (tolower((unsigned char)arg[1])) {
        case '?':
            printf("Quillet v1.4\n");
            printf("\nusage:\n");
            printf("Quillet [-quote file] [-handle comhandle] [-temp file] file\n");
            printf("\nThe environment variable EDITOR_LINES controls the screen length for Quillet.\n");
            printf("-utf8 (or EDITOR_UTF8=1) for a terminal that speaks UTF-8; files stay in code page 850.\n");
            printf("-backspace (or EDITOR_BACKSPACE=127): a caller's DEL (127) deletes to the left.\n");
            exit(1);
        case 'b':
            ED.ed_DelLeft_B = true;
            break;
        case 'q':
            if (i + 1 >= argc)
                ed_Fail("Parameter '-quote' needs a filename!\n");
            quoteName = argv[++i];
            haveQuote = true;
            break;
        case 't':
            if (i + 1 >= argc)
                ed_Fail("Parameter '-temp' needs a filename!\n");
            ED.ed_TempName = argv[++i];
            break;
        case 'u':
            ED.ed_Utf8_B = true;
            break;
        case 'h': {
            if (i + 1 >= argc)
                ed_Fail("Parameter '-handle' needs a value!\n");
            ED.ed_Local_B = false;
            long handle = strtol(argv[++i], nullptr, 10);
            if (handle < 1 || handle > INT_MAX)
                ed_Fail("Invalid port handle!\n");
            if (SER_Init((int)handle) != 0)
                ed_Fail("Error initializing port!");
            break;
        }
        default:
            ED_Output("Unknown parameter '%s'. Use '-?' for help.\n", arg);
            exit(1);
        }
    }
    if (!haveMsg)
        ed_Fail("Enter 'quillet -?' for help.\n");

    ed_ReadFile(&ED.ed_MsgBuf, msgName, false);
    if (haveQuote) {
        ed_ReadFile(&ED.ed_QuoteBuf, quoteName, true);
        ED.ed_Quote_B = true;
    }
}

int main(int argc, char** argv)
{
    PLT_InitSignals();
    SER_SetDropExit(true);
    SER_SetDropHook(ed_KeepDraft);
    ed_ParseArgs(argc, argv);
    ED.ed_CurrBuf_PS = &ED.ed_MsgBuf;
    ed_StartClock();
    if (ED.ed_Local_B)
        PLT_ConsoleRaw();
    else
        PLT_ConsoleAsLog(); /* the console is the call's log, as the host's is */
    SCR_Fixtty(1);
    if (ED.ed_Local_B)
        PCKEY_TopLoop();
    VTKEY_TopLoop();
}
