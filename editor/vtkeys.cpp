/* Remote key loop (see vtkeys.h): bytes from the serial driver, control sequences decoded
 * here. A sequence that is not bound is dropped with the bytes read for it so far. */
#include "editor/vtkeys.h"

#include "editor/keys.h"
#include "editor/line.h"
#include "editor/quillet.h"
#include "editor/screen.h"
#include "platform/system.h"
#include "terminal/serial.h"

enum { VTKEY_CSI = 155, VTKEY_IGNORED = 232 };

static int vtkey_GetByte()
{
    for (;;) {
        int ch = -1;
        if (!SER_HasInput()) {
            SCR_DrawPending(); /* the keys in hand are done: their screen goes out */
            ED_SendHeldMove();
        }
        if (SER_ReadC(&ch) != 0)
            return -1;
        if (ch >= 0) {
            ED_KeyCame();
            return ch;
        }
        ED_Clock();
        PLT_Sleep(10);
    }
}

static int vtkey_Held = -1; /* the byte that broke a UTF-8 sequence, -1 none */

/* The next key: a byte, or from a UTF-8 terminal a whole character (KEY_CHAR), so that no
 * byte of a sequence is taken for a key of its own. */
static int vtkey_GetKey()
{
    return KEY_Next(vtkey_GetByte, &vtkey_Held, -1);
}

int VTKEY_WaitKey()
{
    return vtkey_GetKey();
}

/* ESC [ 1 ~: Home; ESC [ 1 d ~: F1..F5 for d = 1..5, F6..F8 for d = 7..9. */
static void vtkey_Csi1()
{
    static const char* const names[] = {nullptr, "F1", "F2", "F3", "F4", "F5", nullptr, "F6", "F7", "F8"};
    int digit = vtkey_GetKey();
    if (digit == '~') {
        KEY_LineStart();
        return;
    }
    int final = vtkey_GetKey();
    if (final != '~' || digit < '0' || digit > '9' || !names[digit - '0'])
        return;
    KEY_Name(names[digit - '0']);
}

/* ESC [ 2 ~: Insert; ESC [ 2 d ~: F9..F12 for d = 0, 1, 3, 4. */
static void vtkey_Csi2()
{
    int digit = vtkey_GetKey();
    if (digit == '~') {
        KEY_Name("Insert");
        return;
    }
    int final = vtkey_GetKey();
    if (final != '~')
        return;
    switch (digit) {
    case '0': KEY_Name("F9"); break;
    case '1': KEY_Name("F10"); break;
    case '3': KEY_Name("F11"); break;
    case '4': KEY_Name("F12"); break;
    default: break;
    }
}

/* The final letter of the arrows, Home and End, after ESC [ and after ESC O alike; false for
 * any other byte. */
static bool vtkey_Motion(int ch)
{
    switch (ch) {
    case 'A': KEY_Up(); return true;
    case 'B': KEY_Down(); return true;
    case 'C': KEY_Right(); return true;
    case 'D': KEY_Left(); return true;
    case 'H': KEY_LineStart(); return true;
    case 'F': KEY_End(); return true;
    default: return false;
    }
}

/* The bytes after ESC [ or after 155. */
static void vtkey_Csi()
{
    int ch = vtkey_GetKey();
    if (vtkey_Motion(ch))
        return;
    switch (ch) {
    case '1': vtkey_Csi1(); return;
    case '2': vtkey_Csi2(); return;
    default: break;
    }
    if (ch < '0' || ch > '9')
        return;
    /* One digit and its final byte; any other digit is dropped whole, so its '~' does not
     * land in the text. */
    int final = vtkey_GetKey();
    if (final != '~')
        return;
    switch (ch) {
    case '3': LIN_DeleteChar(true); break;
    case '4': KEY_End(); break;
    case '5': KEY_PageUp(); break;
    case '6': KEY_PageDown(); break;
    case '7': KEY_LineStart(); break;
    case '8': KEY_End(); break;
    default: break;
    }
}

static void vtkey_CtrlKey(int ch)
{
    if (ch == 10) /* a line feed ends a line like Enter */
        ch = 13;
    KEY_CtrlKey(ch);
}

/* ESC O and one letter: what terminals in application mode send for the cursor keys, Home,
 * End and F1..F4. The letter is never text. */
static void vtkey_Ss3()
{
    static const char* const fkeys[] = {"F1", "F2", "F3", "F4"};
    int ch = vtkey_GetKey();
    if (!vtkey_Motion(ch) && ch >= 'P' && ch <= 'S')
        KEY_Name(fkeys[ch - 'P']);
}

static void vtkey_EscKey(int ch)
{
    if (ch == '[')
        vtkey_Csi();
    else if (ch == 'O')
        vtkey_Ss3();
    else if (ch != 'i') /* inserting a named file is for the console only */
        KEY_EscKey(ch);
}

void VTKEY_TopLoop()
{
    for (;;) {
        int ch = vtkey_GetKey();
        if (ch == 27)
            vtkey_EscKey(vtkey_GetKey());
        else if (ch == 127 && ED.ed_DelLeft_B) /* today's Backspace key */
            KEY_Backspace();
        else if (ch == 127)
            LIN_DeleteChar(true);
        else if (ch == VTKEY_CSI)
            vtkey_Csi();
        else if (ch == 8)
            KEY_Backspace();
        else if (ch == VTKEY_IGNORED || ch < 0)
            continue;
        else if (ch < 32)
            vtkey_CtrlKey(ch);
        else if (!ED.ed_InQuote_B)
            LIN_InsertChar((unsigned char)ch);
    }
}
