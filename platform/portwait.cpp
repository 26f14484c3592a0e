/* Waiting for the caller's line (see portwait.h). */
#include "platform/portwait.h"

#include <poll.h>

bool PLT_PortWaitInput(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    return r > 0;
}
