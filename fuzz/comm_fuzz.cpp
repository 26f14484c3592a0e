/* Fuzz target: the host's line and number entry (COM_GetLine, COM_GetNumber) fed a byte
 * stream as a caller's keys, in every character set.
 *
 * The terminal runs in remote mode on one end of a socket pair, as with a caller on a TCP
 * front end; the target types the input on the other end. The local console is /dev/null,
 * which never gives a key. Each run either ends the stream with a CR and calls the entry
 * until every key is taken, or hangs up after typing, so the entry must end on the lost
 * carrier with what was typed.
 *
 * A thread reads the caller's side meanwhile, so echoes never fill the line.
 *
 * Input: the character set (byte mod 5, UTF-8 the last), a switch byte (bit 0: number entry instead of
 * line entry; bit 1: hang up; bits 2-3: echo none, the key itself, a star, or the next
 * byte), the buffer size (a byte), the echo byte, then the keys. */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "platform/system.h"
#include "terminal/comm.h"
#include "terminal/serial.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0)
        abort();
    close(null);
    PLT_InitSignals();
    SER_SetCarrierFlag(&com_Carrier);
    return 0;
}

/* The caller's side reads what the terminal echoes while the entry runs, as a terminal
 * does: a line that nobody reads fills after a few thousand one-byte writes, and the
 * terminal's write then waits, as it should. */
class Reader {
public:
    explicit Reader(int fd) : fd_(fd)
    {
        if (pipe(wake_) != 0)
            abort();
        thread_ = std::thread([this] { run(); });
    }
    ~Reader()
    {
        stop();
        close(wake_[0]);
        close(wake_[1]);
    }
    void stop()
    {
        if (!thread_.joinable())
            return;
        if (write(wake_[1], "x", 1) != 1)
            abort();
        thread_.join();
    }

private:
    void run()
    {
        char buf[4096];
        for (;;) {
            struct pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents)
                return;
            if ((p[0].revents & POLLIN) && read(fd_, buf, sizeof buf) <= 0)
                return;
            if (p[0].revents & (POLLHUP | POLLERR))
                return;
        }
    }
    int fd_;
    int wake_[2];
    std::thread thread_;
};

static bool NumberChar(unsigned char c)
{
    return c == '+' || c == '-' || (c >= '0' && c <= '9');
}

/* One entry; checks the buffer it left. Result: the length of the text stored. */
static size_t Entry(bool number, size_t size, int echo)
{
    std::vector<char> buf(size ? size : 1, 'Z');
    char* b = size ? buf.data() : nullptr;
    if (number ? COM_GetNumber(b, size, echo) : COM_GetLine(b, size, echo))
        abort();
    if (size == 0)
        return 0;
    size_t len = strnlen(buf.data(), size);
    if (len >= size)
        abort(); /* not terminated inside the buffer */
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)buf[i];
        if (number && !NumberChar(c))
            abort();
        /* Editing keys and line ends are never stored (translation only maps letters). */
        if (!number && (c == 8 || c == 127 || c == 13 || c == 10 || c == 27))
            abort();
    }
    return len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0; /* the echo of a longer stream could fill the line */
    FuzzReader in(data, size);
    int charset = in.u8() % COM_CS_COUNT;
    uint8_t sw = in.u8();
    size_t bufsize = in.u8();
    uint8_t echoByte = in.u8();
    std::string keys = in.rest();
    bool number = sw & 1, hangup = sw & 2;
    int echo = 0;
    switch ((sw >> 2) & 3) {
    case 0: echo = 0; break;
    case 1: echo = -1; break;
    case 2: echo = '*'; break;
    case 3: echo = echoByte ? echoByte : 1; break;
    }

    int line, peer;
    Fuzz_LinePair(&line, &peer);
    COM_ResetSettings();
    com_Charset = charset;
    com_Local = false;
    com_Handle = line;
    if (SER_Init(line) != 0)
        abort();

    int saved = Fuzz_MuteStdout(); /* console copies go nowhere */

    Reader reader(peer);
    if (hangup) {
        Fuzz_TypeAll(peer, keys);
        reader.stop();
        close(peer);
        peer = -1;
        size_t len = Entry(number, bufsize, echo);
        /* An entry that ended neither at a line end among the keys nor with a full buffer
         * must have seen the hang-up (keys typed before it are taken first). */
        if (com_Carrier && bufsize > 1 && len < bufsize - 1 &&
            keys.find_first_of("\r\n") == std::string::npos)
            abort();
    } else {
        keys += '\r';
        Fuzz_TypeAll(peer, keys);
        for (size_t rounds = 0; SER_QSize() > 0; rounds++) {
            if (rounds > keys.size())
                abort();
            int before = SER_QSize();
            Entry(number, bufsize, echo);
            if (SER_QSize() == before)
                break; /* a one-byte buffer holds no character: nothing is read */
        }
        if (!com_Carrier)
            abort(); /* the caller never hung up */
        reader.stop();
    }

    Fuzz_EndLine(saved, line, peer);
    com_Local = true;
    com_Handle = 0;
    com_Carrier = true;
    return 0;
}
