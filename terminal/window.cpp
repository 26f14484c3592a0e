/* The caller's window (see comm.h): its size as the line's terminal tells it, and the probe
 * that asks the terminal itself what it is.
 *
 * The probe writes its sequences raw (no translation, no paging) and reads the answers as
 * raw keys, since it runs before anyone knows the caller's character set. An answer is
 * ESC [ row ; column R. What else arrives meanwhile is not kept: a caller has seen nothing
 * to answer yet, and a half answer must not reach a prompt as typed text. */
#include <cstdio>
#include <unistd.h>

#include "platform/port.h"
#include "platform/portwait.h"
#include "platform/system.h"
#include "terminal/comm.h"
#include "terminal/os.h"
#include "terminal/serial.h"

/* What the last probe learned of the size (0: nothing). */
static int win_ProbeRows = 0, win_ProbeCols = 0;

bool COM_WindowSize(int* rows, int* cols)
{
    bool known = com_Local ? PLT_WindowSize(STDOUT_FILENO, rows, cols) || PLT_WindowSize(STDIN_FILENO, rows, cols)
                           : PLT_WindowSize(com_Handle, rows, cols);
    if (known)
        return true;
    if (win_ProbeRows <= 0 || win_ProbeCols <= 0)
        return false;
    *rows = win_ProbeRows;
    *cols = win_ProbeCols;
    return true;
}

/* ==== The probe ==== */

constexpr int WIN_ANSWERS = 3;
constexpr int WIN_MAX_COORD = 9999;

/* The cursor-position answers, parsed from the keys one at a time. */
struct WinReader {
    int state = 0;   /* 0 outside, 1 after ESC, 2 in the row, 3 in the column */
    int row = 0, col = 0;
    int count = 0;
    int rows[WIN_ANSWERS] = {}, cols[WIN_ANSWERS] = {};
};

static void win_Take(WinReader* r, int key)
{
    if (key == 0x1B) {
        r->state = 1;
        return;
    }
    switch (r->state) {
    case 1:
        r->state = key == '[' ? 2 : 0;
        r->row = r->col = 0;
        return;
    case 2:
    case 3: {
        int* n = r->state == 2 ? &r->row : &r->col;
        if (key >= '0' && key <= '9') {
            *n = *n * 10 + (key - '0');
            if (*n > WIN_MAX_COORD)
                r->state = 0;
        } else if (key == ';' && r->state == 2) {
            r->state = 3;
        } else if (key == 'R' && r->state == 3 && r->count < WIN_ANSWERS) {
            r->rows[r->count] = r->row;
            r->cols[r->count] = r->col;
            r->count++;
            r->state = 0;
        } else {
            r->state = 0;
        }
        return;
    }
    default:
        return;
    }
}

/* Waits for the answers until the deadline; false when the caller went. */
static bool win_ReadAnswers(WinReader* r, uint32_t start, int waitMs)
{
    while (r->count < WIN_ANSWERS) {
        int key = -1;
        if (COM_PollKey(&key) != 0)
            return false;
        if (key >= 0) {
            win_Take(r, key);
            continue;
        }
        if (!com_Local) {
            char carrier = 0;
            if (SER_Online(&carrier) != 0 || !carrier)
                return false;
        }
        uint32_t waited = PLT_Milliseconds() - start;
        if (waited >= (uint32_t)waitMs)
            return true;
        int slice = (int)((uint32_t)waitMs - waited < 20 ? (uint32_t)waitMs - waited : 20);
        if (com_Local)
            OS_Sleep(slice);
        else
            PLT_PortWaitInput(SER_Handle(), slice);
    }
    return true;
}

int COM_ProbeTerminal(int waitMs, int* utf8)
{
    *utf8 = -1;
    static const char probe[] = "\x1b[6n\xC3\xA9\x1b[6n\x1b[999;999H\x1b[6n";
    if (COM_Write(probe, sizeof probe - 1) != 0 || (!com_Local && SER_Send() != 0))
        return -1;
    WinReader r;
    bool online = win_ReadAnswers(&r, PLT_Milliseconds(), waitMs < 0 ? 0 : waitMs);
    if (r.count == 0 || !online)
        return -1;
    /* Back to where the probe started, its characters erased. */
    char back[48];
    int n = snprintf(back, sizeof back, "\x1b[%d;%dH\x1b[K", r.rows[0], r.cols[0]);
    COM_Write(back, (size_t)n);
    if (r.count >= 2 && r.rows[1] == r.rows[0]) {
        int moved = r.cols[1] - r.cols[0];
        *utf8 = moved == 1 ? 1 : moved == 2 ? 0 : -1;
    }
    if (r.count >= 3 && r.rows[2] > 0 && r.cols[2] > 0) {
        win_ProbeRows = r.rows[2];
        win_ProbeCols = r.cols[2];
    }
    return 0;
}
