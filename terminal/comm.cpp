/* Terminal output and input of the host (see comm.h). */
#include "terminal/comm.h"

/* ==== Call settings ==== */

bool com_Local = true;
int com_Handle = 0;
bool com_Carrier_B = true;
int com_Charset = 0;
int com_TextCharset = 0;
int com_ScreenWidth = 80;
int com_ScreenLen = 43;
int com_LineCount = 0;
bool com_Stop = false;
bool com_Colour = true;
int com_WrapIndent = 0;
int com_MinutesShown = -1;
int com_IdleTimeout = 0;
time_t com_CallEnd = 0;
int com_Errno = 0;

void COM_ResetSettings()
{
    com_Carrier_B = true;
    com_Charset = 0;
    com_TextCharset = 0;
    com_ScreenWidth = 80;
    com_ScreenLen = 43;
    com_LineCount = 0;
    com_Stop = false;
    com_Colour = true;
    com_WrapIndent = 0;
    com_MinutesShown = -1;
    com_IdleTimeout = 0;
    com_Errno = 0;
}

/* ==== Hooks ==== */

static ComHooks com_Hooks = {nullptr, nullptr, nullptr};

void COM_SetHooks(const ComHooks& hooks)
{
    com_Hooks = hooks;
}
