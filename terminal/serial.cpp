/* Serial driver on the inherited port descriptor (see serial.h). */
#include "terminal/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/errline.h"
#include "platform/port.h"
#include "platform/portwait.h"

static const char* const ERR_SRC = "serial";

enum { SER_FN_MODEM_INPUT = 103, SER_FN_QUEUE_COUNT = 104 };

static int ser_Handle = 0;
static bool* ser_CarrierFlag = nullptr;
static bool ser_DropExit = false;
static void (*ser_DropHook)() = nullptr;

/* ==== Buffers and the line's state ====
 *
 * Keys are read in blocks into the receive buffer and taken from there one at a time; output
 * collects in the send buffer and goes out in one write at each flush point. Whether the
 * caller is still there is learnt from what the reads and writes see (end of input, a peer
 * that has gone) and, between those, from one carrier query at most every SER_PROBE_MS. */

constexpr size_t SER_IN_SIZE = 4096;
constexpr size_t SER_OUT_SIZE = 65536;
constexpr long SER_PROBE_MS = 20;

static unsigned char ser_In[SER_IN_SIZE];
static size_t ser_InPos = 0, ser_InEnd = 0;
static char ser_Out[SER_OUT_SIZE];
static size_t ser_OutLen = 0;
static bool ser_Gone = false;     /* a read or write found the caller gone */
static bool ser_Online = false;   /* what the last carrier query said */
static long ser_ProbedAt = 0;     /* when it was asked, coarse ms; 0 forces the next query */
static long ser_QueueAt = 0;      /* when the stop check last asked the receive queue */
static bool ser_UsedSince = true; /* the line was read or written since that */
static bool ser_QueueHad = false; /* and found a key waiting, which stays until read */

/* A coarse monotonic clock in ms: a few ns to read, a few ms of resolution, enough to space
 * the queries. Never 0, so that 0 can mean "never asked". */
static long ser_NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + 1;
}

/* ETIMEDOUT: a caller who took no output for the port's write time-out counts as gone. */
static bool ser_Hangup(int rc)
{
    return rc == EPIPE || rc == ECONNRESET || rc == ENOTCONN || rc == EIO || rc == ETIMEDOUT;
}

/* A caller who hung up: an ordinary end of a call, which the program tells in its own words
 * (no error line). A caller who took no output for minutes is something else. */
static bool ser_Ordinary(int rc)
{
    return ser_Hangup(rc) && rc != ETIMEDOUT;
}

static void ser_Reset()
{
    ser_InPos = ser_InEnd = 0;
    ser_OutLen = 0;
    ser_Gone = false;
    ser_ProbedAt = 0;
    ser_QueueAt = 0;
    ser_UsedSince = true;
    ser_QueueHad = false;
}

/* Output still collected at exit goes out then, whichever way the program ends. */
static void ser_SendAtExit()
{
    SER_Send();
}

void SER_SetCarrierFlag(bool* flag)
{
    ser_CarrierFlag = flag;
}

void SER_SetDropExit(bool on)
{
    ser_DropExit = on;
}

void SER_SetDropHook(void (*beforeExit)())
{
    ser_DropHook = beforeExit;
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

/* The carrier query itself: one device request. */
static int ser_Probe(char* carrier)
{
    unsigned char signals = 0;
    if (ser_IoCtl(SER_FN_MODEM_INPUT, &signals, 1) != 0)
        return -1;
    ser_Online = (signals & 0x80) != 0;
    ser_ProbedAt = ser_NowMs();
    *carrier = ser_Online ? 1 : 0;
    return 0;
}

int SER_Online(char* carrier)
{
    long now = ser_NowMs();
    if (ser_Gone) {
        *carrier = 0;
    } else if (ser_ProbedAt != 0 && ser_Online && now - ser_ProbedAt < SER_PROBE_MS) {
        *carrier = 1;
    } else {
        /* Collected output goes out at least this often, also while a script only computes
         * between its built-in calls. */
        if (ser_OutLen > 0)
            SER_Send();
        if (ser_Gone)
            *carrier = 0;
        else if (ser_Probe(carrier) != 0)
            return -1;
    }
    if (ser_CarrierFlag)
        *ser_CarrierFlag = *carrier != 0;
    return 0;
}

/* The handle stored and its carrier asked; -1 after an error line, 1 when no caller is on. */
static int ser_Start(int handle)
{
    static bool atExit = false;
    if (!atExit) {
        atexit(ser_SendAtExit);
        atExit = true;
    }
    ser_Handle = handle;
    ser_Reset();
    char carrier = 0;
    if (SER_Online(&carrier) != 0)
        return -1;
    return carrier ? 0 : 1;
}

int SER_Resume(int handle)
{
    return ser_Start(handle) == 0 ? 0 : -1;
}

int SER_Init(int handle)
{
    int rc = ser_Start(handle);
    if (rc > 0) {
        printf("?No carrier on COM handle %d.\n", handle);
        fflush(stdout);
    }
    return rc == 0 ? 0 : -1;
}

/* Refills the empty receive buffer with what the line has now. Reading is where the program
 * may next wait, so collected output goes out first. A read that finds nothing makes the
 * next carrier check a real query: that is how an end of input becomes a lost carrier. */
static int ser_Fill()
{
    SER_Send();
    ser_UsedSince = true;
    size_t got = 0;
    int rc = PLT_PortRead(ser_Handle, ser_In, SER_IN_SIZE, &got);
    ser_InPos = 0;
    ser_InEnd = 0;
    if (rc != 0 && rc != PLT_RC_MORE_DATA) {
        if (ser_Hangup(rc))
            ser_Gone = true;
        if (!ser_Ordinary(rc))
            ERROR_LINE(rc, "Error reading from com port!");
        return -1;
    }
    ser_InEnd = got;
    if (got == 0)
        ser_ProbedAt = 0;
    return 0;
}

/* The editor's end on a lost carrier. */
static int ser_DropCheck()
{
    char carrier = 0;
    if (SER_Online(&carrier) != 0)
        return -1;
    if (!carrier) {
        fputs("\n\n *** CALLER DROPPED CARRIER ***\n", stderr);
        if (void (*hook)() = ser_DropHook) {
            ser_DropHook = nullptr; /* once, even if the hook itself meets the drop */
            hook();
        }
        exit(1);
    }
    return 0;
}

int SER_ReadC(int* out)
{
    *out = -1;
    if (ser_InPos < ser_InEnd) {
        *out = ser_In[ser_InPos++];
        return 0;
    }
    if (ser_DropExit && ser_DropCheck() != 0)
        return -1;
    if (ser_Fill() != 0)
        return -1;
    if (ser_InPos < ser_InEnd) {
        *out = ser_In[ser_InPos++];
        return 0;
    }
    /* Nothing came: the read may have met the end of the line, which the check now asks. */
    if (ser_DropExit && ser_DropCheck() != 0)
        return -1;
    return 0;
}

int SER_DropInput(int quietMs, int maxMs)
{
    ser_InPos = ser_InEnd = 0;
    long start = ser_NowMs(), quietFrom = start;
    for (;;) {
        long now = ser_NowMs();
        if (now - quietFrom >= quietMs || now - start >= maxMs)
            return 0;
        if (!PLT_PortWaitInput(ser_Handle, (int)(quietMs - (now - quietFrom))))
            continue;
        size_t got = 0;
        int rc = PLT_PortRead(ser_Handle, ser_In, SER_IN_SIZE, &got);
        if (rc != 0 && rc != PLT_RC_MORE_DATA) {
            if (ser_Hangup(rc))
                ser_Gone = true;
            return -1;
        }
        if (got == 0) {
            ser_ProbedAt = 0; /* the end of the line, maybe: the next check asks */
            return 0;
        }
        quietFrom = ser_NowMs();
    }
}

bool SER_HasInput()
{
    return ser_InPos < ser_InEnd;
}

int SER_Read(void* buf, int size, int* count)
{
    if (ser_InPos < ser_InEnd && size > 0) {
        size_t n = ser_InEnd - ser_InPos < (size_t)size ? ser_InEnd - ser_InPos : (size_t)size;
        memcpy(buf, ser_In + ser_InPos, n);
        ser_InPos += n;
        *count = (int)n;
        return 0;
    }
    if (ser_OutLen > 0)
        SER_Send();
    ser_UsedSince = true;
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

static int ser_WriteNow(const void* buf, size_t len)
{
    if (len == 0)
        return 0;
    ser_UsedSince = true;
    int rc = PLT_PortWrite(ser_Handle, buf, len);
    if (rc == 0)
        return 0;
    if (ser_Hangup(rc))
        ser_Gone = true;
    if (!ser_Ordinary(rc))
        ERROR_LINE(rc, "Error writing to com port!");
    return -1;
}

int SER_Write(const void* buf, int len)
{
    if (len <= 0)
        return 0;
    if (ser_OutLen + (size_t)len > SER_OUT_SIZE && SER_Send() != 0)
        return -1;
    if ((size_t)len >= SER_OUT_SIZE)
        return ser_WriteNow(buf, (size_t)len);
    memcpy(ser_Out + ser_OutLen, buf, (size_t)len);
    ser_OutLen += (size_t)len;
    return 0;
}

int SER_Send()
{
    fflush(nullptr); /* the console, and a call log's copy of the screen */
    size_t n = ser_OutLen;
    ser_OutLen = 0;
    if (ser_Handle <= 0)
        return 0;
    return ser_WriteNow(ser_Out, n);
}

int SER_QSize()
{
    if (ser_InPos < ser_InEnd)
        return (int)(ser_InEnd - ser_InPos);
    unsigned char info[4] = {0, 0, 0, 0};
    if (ser_IoCtl(SER_FN_QUEUE_COUNT, info, 4) != 0)
        return -1;
    return info[0] | (info[1] << 8);
}

bool SER_KeyWaiting()
{
    if (ser_InPos < ser_InEnd)
        return true;
    long now = ser_NowMs();
    if (!ser_UsedSince && !ser_QueueHad && now - ser_QueueAt < SER_PROBE_MS)
        return false;
    ser_QueueAt = now;
    ser_UsedSince = false;
    ser_QueueHad = SER_QSize() > 0;
    return ser_QueueHad;
}

int SER_Flush()
{
    if (SER_Send() != 0)
        return -1;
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
