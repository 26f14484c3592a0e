/* Clock and console keys (see os.h). */
#include "terminal/os.h"

#include "platform/console.h"
#include "platform/system.h"
#include "terminal/comm.h"
#include "terminal/serial.h"

static void (*os_Sleeper)(int ms) = nullptr;

void OS_SetSleeper(void (*sleeper)(int ms))
{
    os_Sleeper = sleeper;
}

int OS_Sleep(int ms)
{
    /* A pause is a flush point: what was written shows before it. */
    if (!com_Local)
        SER_Send();
    if (os_Sleeper)
        os_Sleeper(ms);
    else if (ms > 0)
        PLT_Sleep((unsigned)ms);
    return 0;
}

int OS_KeyHit()
{
    return PLT_KbHit() ? 1 : 0;
}

int OS_GetKey()
{
    if (!PLT_KbHit())
        return -1;
    return PLT_GetCh();
}

int OS_Milliseconds(int* value)
{
    /* The monotonic clock cannot fail on this system, so there is no error path. */
    *value = (int)(PLT_Milliseconds() % 1000u);
    return 0;
}
