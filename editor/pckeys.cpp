/* Local key loop (see pckeys.h): console bytes in the PC's form, extended keys as 0 or 224
 * followed by the scan code. */
#include "editor/pckeys.h"

#include <cstdio>
#include <cstdlib>

#include "editor/keys.h"
#include "editor/line.h"
#include "editor/quillet.h"
#include "editor/screen.h"
#include "platform/console.h"

static int pckey_GetByte()
{
    int ch = PLT_GetCh();
    if (ch < 0) {
        /* The console is gone (its terminal closed): nobody can type or save any more. */
        fputs("\n\n *** CONSOLE INPUT ENDED ***\n", stderr);
        exit(1);
    }
    return ch;
}

static int pckey_Held = -1; /* the byte that broke a UTF-8 sequence, -1 none */

/* The next key: a byte, or on a UTF-8 console a whole character (KEY_CHAR). The extended-key
 * lead keeps its meaning; its scan code is read as a plain byte. */
static int pckey_GetKey()
{
    return KEY_Next(pckey_GetByte, &pckey_Held, PLT_KEY_EXT);
}

int PCKEY_WaitKey()
{
    return pckey_GetKey();
}

static void pckey_DeleteChar()
{
    LIN_DeleteChar(true);
}

struct PcExtKey {
    int scan;
    void (*action)();
    const char* name; /* keys that only name themselves on the status line */
};

static const PcExtKey pckey_ExtTable[] = {
    {PLT_SC_F1, nullptr, "F1"},   {PLT_SC_F2, nullptr, "F2"},   {PLT_SC_F3, nullptr, "F3"},
    {PLT_SC_F4, nullptr, "F4"},   {PLT_SC_F5, nullptr, "F5"},   {PLT_SC_F6, nullptr, "F6"},
    {PLT_SC_F7, nullptr, "F7"},   {PLT_SC_F8, nullptr, "F8"},   {PLT_SC_F9, nullptr, "F9"},
    {PLT_SC_F10, nullptr, "F10"},
    {PLT_SC_HOME, KEY_LineStart, nullptr},
    {PLT_SC_UP, KEY_Up, nullptr},
    {PLT_SC_PGUP, KEY_PageUp, nullptr},
    {PLT_SC_LEFT, KEY_Left, nullptr},
    {PLT_SC_RIGHT, KEY_Right, nullptr},
    {PLT_SC_END, KEY_End, nullptr},
    {PLT_SC_DOWN, KEY_Down, nullptr},
    {PLT_SC_PGDN, KEY_PageDown, nullptr},
    {PLT_SC_INSERT, nullptr, "Insert"},
    {PLT_SC_DELETE, pckey_DeleteChar, nullptr},
    {PLT_SC_CTRL_LEFT, KEY_RewWord, nullptr},
    {PLT_SC_CTRL_RIGHT, KEY_FwdWord, nullptr},
    {PLT_SC_F11, nullptr, "F11"}, {PLT_SC_F12, nullptr, "F12"},
};

static void pckey_ExtKey(int scan)
{
    for (const PcExtKey& k : pckey_ExtTable)
        if (k.scan == scan) {
            if (k.action)
                k.action();
            else
                KEY_Name(k.name);
            return;
        }
}

static void pckey_CtrlKey(int ch)
{
    KEY_CtrlKey(ch); /* Ctrl-J (10) does nothing at the console */
}

static void pckey_EscKey(int ch)
{
    if (ch == 'i') {
        if (ED_InsertFile(false) == 0)
            SCR_ReDraw();
        return;
    }
    if (ch == '[')
        return;
    KEY_EscKey(ch);
}

void PCKEY_TopLoop()
{
    for (;;) {
        int ch = pckey_GetKey();
        if (ch == 0 || ch == PLT_KEY_EXT)
            pckey_ExtKey(pckey_GetByte());
        else if (ch == 8 || ch == 127) /* a terminal's Backspace key sends 127 */
            KEY_Backspace();
        else if (ch == 27)
            pckey_EscKey(pckey_GetKey());
        else if (ch < 32)
            pckey_CtrlKey(ch);
        else if (!ED.ed_InQuote_B)
            LIN_InsertChar((unsigned char)ch);
    }
}
