/* Serial driver on the inherited port descriptor (see serial.h). */
#include "terminal/serial.h"

#include <cstdio>
#include <cstdlib>

#include "platform/errline.h"
#include "platform/port.h"

static const char* const ERR_SRC = "serial";

enum { SER_FN_MODEM_INPUT = 103, SER_FN_QUEUE_COUNT = 104 };

static int ser_Handle = 0;
static bool* ser_CarrierFlag = nullptr;
static bool ser_DropExit = false;

void SER_SetCarrierFlag(bool* flag)
{
    ser_CarrierFlag = flag;
}

void SER_SetDropExit(bool on)
{
    ser_DropExit = on;
}

int SER_Handle()
{
    return ser_Handle;
}

/* One device request on the port: the modem input signals (103, one byte, DCD in bit 0x80)
 * or the receive-queue count (104, a 16-bit count and the queue size). */
static int ser_IoCtl(int function, void* data, unsigned length)
{
    int rc;
    unsigned char* bytes = static_cast<unsigned char*>(data);
    if (function == SER_FN_MODEM_INPUT) {
        bool carrier = false;
        rc = PLT_PortCarrier(ser_Handle, &carrier);
        if (rc == 0 && length >= 1)
            bytes[0] = carrier ? 0x80 : 0x00;
    } else {
        unsigned count = 0;
        rc = PLT_PortQueueCount(ser_Handle, &count);
        if (rc == 0 && length >= 4) {
            bytes[0] = (unsigned char)(count & 0xFF);
            bytes[1] = (unsigned char)(count >> 8);
            bytes[2] = 0xFF;
            bytes[3] = 0xFF;
        }
    }
    if (rc == 0)
        return 0;
    if (rc == PLT_RC_INVALID_HANDLE) {
        printf("Error: Invalid com handle %d.\n", ser_Handle);
        fflush(stdout);
        exit(1);
    }
    ERROR_LINE(rc, "DosDevIOCtl( dev:1, func:%d ) returned an error!", function);
    return -1;
}

int SER_Online(char* carrier)
{
    unsigned char signals = 0;
    if (ser_IoCtl(SER_FN_MODEM_INPUT, &signals, 1) != 0)
        return -1;
    *carrier = (signals & 0x80) ? 1 : 0;
    if (ser_CarrierFlag)
        *ser_CarrierFlag = *carrier != 0;
    return 0;
}

int SER_Init(int handle)
{
    ser_Handle = handle;
    char carrier = 0;
    if (SER_Online(&carrier) != 0)
        return -1;
    if (!carrier) {
        printf("?No carrier on COM handle %d.\n", handle);
        fflush(stdout);
        return -1;
    }
    return 0;
}

int SER_ReadC(int* out)
{
    if (ser_DropExit) {
        char carrier = 0;
        if (SER_Online(&carrier) != 0)
            return -1;
        if (!carrier) {
            fputs("\n\n *** CALLER DROPPED CARRIER ***\n", stderr);
            exit(1);
        }
    }
    unsigned char byte = 0;
    size_t got = 0;
    int rc = PLT_PortRead(ser_Handle, &byte, 1, &got);
    if (rc == 0 || rc == PLT_RC_MORE_DATA) {
        *out = (rc == 0 && got == 1) ? byte : -1;
        return 0;
    }
    *out = -1;
    ERROR_LINE(rc, "Error reading from com port!");
    return -1;
}

int SER_Read(void* buf, int size, int* count)
{
    size_t got = 0;
    int rc = PLT_PortRead(ser_Handle, buf, size > 0 ? (size_t)size : 0, &got);
    if (rc == 0) {
        *count = (int)got;
        return 0;
    }
    *count = 0;
    if (rc == PLT_RC_MORE_DATA)
        return 0;
    ERROR_LINE(rc, "Error reading from com port!");
    return -1;
}

int SER_Write(const void* buf, int len)
{
    int rc = PLT_PortWrite(ser_Handle, buf, len > 0 ? (size_t)len : 0);
    if (rc == 0)
        return 0;
    ERROR_LINE(rc, "Error writing to com port!");
    return -1;
}

int SER_QSize()
{
    unsigned char info[4] = {0, 0, 0, 0};
    if (ser_IoCtl(SER_FN_QUEUE_COUNT, info, 4) != 0)
        return -1;
    return info[0] | (info[1] << 8);
}

int SER_Flush()
{
    int rc = PLT_PortFlush(ser_Handle);
    if (rc == 0)
        return 0;
    ERROR_LINE(rc, "DosDevIOCtl( 11, 2 ) returned an error.\n");
    return -1;
}

int SER_Exit()
{
    return SER_Flush() == 0 ? 0 : -1;
}
