/* Fuzz target: what one caller's text can put on another caller's screen. A line typed
 * through line entry (COM_GetLine), a message whose from, to and subject are set from the
 * input and stored in a real Squish area (MSG_PutMessage, MSG_Send, MSG_GetPart), and its
 * body shown with printmsg (MSG_PrintMessageText), in every character set, with ANSI in
 * messages allowed or not.
 *
 * The terminal runs in remote mode on one end of a socket pair; a thread reads the caller's
 * side. What must hold:
 *  - the typed line holds no control byte but TAB; in code page 850 it is exactly the keys
 *    with Backspace and Delete applied and the other control keys left out;
 *  - a stored header field is its text without control bytes, cut to its size (so no code
 *    page 850 letter is lost on the way);
 *  - of what is printed (the three fields and the body) no control byte but CR, LF and TAB
 *    reaches the line, ESC only as the start of a colour sequence ESC [ <digits ;> m while
 *    ANSI is allowed; no C1 control as a byte (ISO 8859-1, 7-bit Swedish) or as a UTF-8
 *    character; and in code page 850 every letter (0x80 and above) of the printed lines
 *    arrives, in order.
 *
 * Input: the character set (byte mod 5), a switch byte (bit 0: ANSI in messages), the
 * lengths of the typed keys, the from and the subject fields (a byte each; to is from
 * reversed), those texts, and the rest as the body. */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/fuzz_util.h"
#include "messages/message.h"
#include "platform/system.h"
#include "terminal/comm.h"
#include "terminal/serial.h"
#include "text/mystring.h"

/* Marks where the printing starts: line entry never echoes a control byte like it, and no
 * printed text can hold one. */
static const char kMark[] = "\x02MARK\x02";

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0)
        abort();
    close(null);
    if (chdir(Fuzz_ScratchDir().c_str()) != 0)
        abort();
    PLT_InitSignals();
    SER_SetCarrierFlag(&com_Carrier);
    return 0;
}

/* Everything that reaches the caller's side, until the line is shut. */
class Screen {
public:
    explicit Screen(int fd) : fd_(fd), thread_([this] { run(); }) {}
    std::string finish()
    {
        thread_.join();
        return bytes_;
    }

private:
    void run()
    {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                return;
            bytes_.append(buf, (size_t)n);
        }
    }
    int fd_;
    std::string bytes_;
    std::thread thread_;
};

/* Line entry in code page 850 as the caller sees it: Backspace and Delete take the last
 * character back, CR or LF ends the line, other control keys but TAB are left out. */
static std::string TypedLine(const std::string& keys, size_t max)
{
    std::string line;
    for (unsigned char c : keys) {
        if (line.size() >= max)
            break;
        if (c == 8 || c == 127) {
            if (!line.empty())
                line.pop_back();
        } else if (c == '\r' || c == '\n') {
            break;
        } else if (c >= 0x20 || c == '\t') {
            line += (char)c;
        }
    }
    return line;
}

static std::string Clean(std::string s, size_t max)
{
    s.resize(STR_DropControls(s.data(), s.size()));
    return s.substr(0, max);
}

/* The letters (0x80 and above) of the lines printmsg prints: those ended by CR, up to and
 * with the origin line. */
static std::string BodyLetters(const std::string& body, bool ansi)
{
    std::string shown = STR_ScreenText(body, ansi), letters;
    size_t start = 0;
    for (size_t cr; (cr = shown.find('\r', start)) != std::string::npos; start = cr + 1) {
        for (size_t i = start; i < cr; i++)
            if ((unsigned char)shown[i] >= 0x80)
                letters += shown[i];
        if (shown.compare(start, 10, " * Origin:") == 0)
            break;
    }
    return letters;
}

static void CheckPrinted(const std::string& out, int charset, bool ansi)
{
    for (size_t i = 0; i < out.size(); i++) {
        unsigned char c = (unsigned char)out[i];
        if (c == 0x1B) {
            size_t j = i + 1;
            if (!ansi || j >= out.size() || out[j] != '[')
                abort();
            for (j++; j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';'); j++) {
            }
            if (j >= out.size() || out[j] != 'm')
                abort();
            i = j;
            continue;
        }
        if ((c < 0x20 || c == 0x7F) && c != '\r' && c != '\n' && c != '\t')
            abort();
        if ((charset == COM_CS_LATIN1 || charset == COM_CS_SWEDISH7) && c >= 0x80 && c <= 0x9F)
            abort();
        if (charset == COM_CS_UTF8 && c == 0xC2 && i + 1 < out.size() &&
            (unsigned char)out[i + 1] >= 0x80 && (unsigned char)out[i + 1] <= 0x9F)
            abort(); /* U+0080..U+009F */
    }
}

static std::string Part(int32_t n, int part)
{
    const char* text;
    size_t len;
    if (MSG_GetPart(n, part, 0, &text, &len) != 0)
        abort();
    return std::string(text, len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    FuzzReader in(data, size);
    int charset = in.u8() % COM_CS_COUNT;
    bool ansi = in.u8() & 1;
    size_t keyLen = in.u8(), fromLen = in.u8(), subjLen = in.u8();
    std::string keys = in.take(keyLen), from = in.take(fromLen), subject = in.take(subjLen);
    std::string to(from.rbegin(), from.rend());
    std::string body = in.rest();

    int line, peer;
    Fuzz_LinePair(&line, &peer);
    COM_ResetSettings();
    com_Charset = charset;
    com_ScreenLen = 0; /* no more prompt */
    com_Local = false;
    com_Handle = line;
    MSG_SetBodyAnsi(ansi);
    if (SER_Init(line) != 0 || MSG_Init() != 0 || MSG_GotoArea("area", "area") != 0)
        abort();

    int saved = Fuzz_MuteStdout(); /* console copies go nowhere */

    Screen screen(peer);
    Fuzz_TypeAll(peer, keys + "\r");
    char typed[1024];
    COM_GetLine(typed, sizeof typed, -1);
    for (const char* p = typed; *p; p++)
        if ((unsigned char)*p < 0x20 && *p != '\t')
            abort();
    if (charset == COM_CS_CP850 && typed != TypedLine(keys, sizeof typed - 1))
        abort();
    while (SER_QSize() > 0) /* a line end among the keys leaves the rest: taken too */
        COM_GetLine(typed, sizeof typed, 0);

    MSG_Create();
    if (MSG_PutMessage(MSG_PART_FROM, from.data(), from.size()) != 0 ||
        MSG_PutMessage(MSG_PART_TO, to.data(), to.size()) != 0 ||
        MSG_PutMessage(MSG_PART_SUBJECT, subject.data(), subject.size()) != 0 ||
        MSG_PutMessage(MSG_PART_BODY, body.data(), body.size()) != 0 || MSG_Send() != 0)
        abort();
    int32_t n = 0;
    if (MSG_AreaInfo(MSG_AREA_HIGHEST, &n) != 0 || n < 1)
        abort();
    std::string f = Part(n, MSG_PART_FROM), t = Part(n, MSG_PART_TO), s = Part(n, MSG_PART_SUBJECT);
    if (f != Clean(from, 35) || t != Clean(to, 35) || s != Clean(subject, 71))
        abort();
    std::string stored = Part(n, MSG_PART_BODY);

    COM_Write(kMark, sizeof kMark - 1);
    std::string header = f + "|" + t + "|" + s + "\n";
    if (COM_Print(header.c_str()) != 0 || MSG_PrintMessageText(stored.c_str(), "", "") != 0)
        abort();
    SER_Send();
    MSG_Delete(n);
    MSG_Exit();
    shutdown(line, SHUT_WR);
    std::string all = screen.finish();
    size_t mark = all.find(kMark);
    if (mark == std::string::npos)
        abort();
    std::string printed = all.substr(mark + sizeof kMark - 1);
    CheckPrinted(printed, charset, ansi);
    if (charset == COM_CS_CP850) {
        std::string want, got;
        for (char c : header)
            if ((unsigned char)c >= 0x80)
                want += c;
        want += BodyLetters(stored.c_str(), ansi);
        for (char c : printed)
            if ((unsigned char)c >= 0x80)
                got += c;
        if (got != want)
            abort();
    }

    Fuzz_EndLine(saved, line, peer);
    com_Local = true;
    com_Handle = 0;
    com_Carrier = true;
    return 0;
}
