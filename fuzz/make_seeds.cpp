/* Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/seed-*: small,
 * valid-looking inputs from which the fuzzers start. The message bases are made with the
 * library itself (a few messages, one deleted for a free chain, and messages copied from a
 * real echo area when its folder is given). Run once by hand; the seeds are committed:
 *   make_seeds <corpus folder> [<real area path without extension>] */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "platform/textfile.h"

// Turns hand-written field values into the byte strings the fuzz targets take apart, and stores
// each as one file. main sets g_Out, the one piece of shared state, before it calls the seed
// functions in turn; they build their inputs by joining fields in reading order and hand them to
// Put. The message base seeds take a longer path: real bases are built in a temporary folder,
// closed, read back as bytes and wrapped by MsgInput. Fields are positional, so one missing byte
// shifts everything behind it.
static std::string g_Out;

// Put("comm", "line", ...) gives comm/seed-line under g_Out. A seed of that name is overwritten,
// and a failed write ends the program with status 1.
static void Put(const std::string& target, const std::string& name, const std::string& bytes)
{
    std::string dir = g_Out + "/" + target;
    // The result is ignored because the folder usually exists from an earlier call; if it truly
    // cannot be made, the fopen below fails and reports the path.
    mkdir(dir.c_str(), 0777);
    std::string path = dir + "/seed-" + name;
    FILE* f = fopen(path.c_str(), "wb");
    // fclose belongs to the test: small inputs sit in the stdio buffer, so a full disk may show
    // only when it is flushed here.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

/* The file's bytes; empty when it cannot be read. */
static std::string Slurp(const std::string& path)
{
    std::string s;
    PLT_ReadBytes(path.c_str(), &s);
    return s;
}

// Two bytes, low byte first: U16(300) is 2C 01. Bits above the lowest 16 are lost, so callers
// check the range first.
static std::string U16(unsigned v)
{
    return std::string(1, (char)(v & 0xFF)) + std::string(1, (char)(v >> 8));
}

// Four bytes, low half first: U32(255) is FF 00 00 00, and -4 cast to unsigned gives FC FF FF FF.
static std::string U32(uint32_t v)
{
    return U16(v & 0xFFFF) + U16(v >> 16);
}

/* ==== Message bases ==== */

static void Write(HAREA a, const char* to, const std::string& text, const std::string& ctrl)
{
    // Zeroed first, so the strncpy below, which stops one byte short of the field, always leaves a
    // terminated name.
    MsgHeader h{};
    strcpy(h.from, "Sysop");
    strncpy(h.to, to, sizeof h.to - 1);
    strcpy(h.subj, "seed");
    // A constant instead of the clock, so this field does not change when the seeds are made
    // again.
    h.date_written = {0x4093, 0x9E61};
    h.attr = MSGLOCAL;
    // The text length is passed twice below, as the bytes given now and as the room reserved;
    // being equal, they store the whole text in one call with no spare room.
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    if (!m || MsgWriteMsg(m, 0, &h, text.data(), (uint32_t)text.size(), (uint32_t)text.size(),
                          (uint32_t)ctrl.size(), ctrl.data()) != 0) {
        fprintf(stderr, "write: %s\n", MsgErrorText());
        exit(1);
    }
    MsgCloseMsg(m);
}

/* The msgapi input around a base's two files. */
static std::string MsgInput(uint8_t sw, uint8_t param, const std::string& sqd, const std::string& sqi)
{
    std::string s;
    s += (char)sw;
    s += (char)param;
    s += U16(3) + U16(40);              /* read offset and length */
    // Length of the name on the next line; the two must change together, or the name's bytes are
    // read as the fields after it.
    s += (char)3;
    s += "All";                          /* addressee of the new message */
    // The room exceeds the text by 10 bytes, so the 8 bytes the target may append still fit: 20 +
    // 8 = 28 of 30.
    s += U16(20) + U16(30) + (char)8;    /* text, room, control */
    // The data file's length travels in 16 bits. The index file needs no length, since it takes
    // all that is left.
    if (sqd.size() > 0xFFFF) {
        fprintf(stderr, "base too big for a seed\n");
        exit(1);
    }
    s += U16((unsigned)sqd.size()) + sqd + sqi;
    return s;
}

static void MsgSeeds(const char* real)
{
    // Placed beside the corpus folder, not in it, so the working bases are never taken for seeds.
    std::string dir = g_Out + "/../msgapi-seed-tmp";
    mkdir(dir.c_str(), 0777);
    MsgApiInit init{2, 0, 0};
    MsgOpenApi(&init);
    struct Base {
        const char* name;
        int messages;
        bool kill;
    };
    for (Base b : {Base{"empty", 0, false}, Base{"three", 3, false}, Base{"freechain", 5, true}}) {
        std::string path = dir + "/" + b.name;
        // A base left by an interrupted run would be opened and added to, since the open below
        // creates only when needed.
        unlink((path + ".sqd").c_str());
        unlink((path + ".sqi").c_str());
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        if (!a) {
            fprintf(stderr, "open: %s\n", MsgErrorText());
            exit(1);
        }
        // Even turns write to "All" without control information, odd ones to "Sysop" with it, so a
        // base of three has both kinds.
        for (int i = 0; i < b.messages; i++)
            Write(a, i % 2 ? "Sysop" : "All", "Hello " + std::to_string(i) + "\r\n--- \r * Origin: x\r",
                  i % 2 ? std::string("\001MSGID: 2:5020/9696 1\001PID: t") : "");
        // Numbers close up after a deletion: once 2 is gone, number 4 is the message written
        // fifth. The second and fifth are freed, and the fourth stays between them.
        if (b.kill) {
            MsgKillMsg(a, 2);
            MsgKillMsg(a, 4);
        }
        MsgCloseArea(a);
        std::string sqd = Slurp(path + ".sqd"), sqi = Slurp(path + ".sqi");
        Put("msgapi", std::string(b.name) + "-read", MsgInput(0x00, 0, sqd, sqi));
        // 0x3B sets bits 0, 1, 3, 4 and 5: repair, new message, deletion, header rewrite, added
        // text. The parameter 0x21 is 33, so on the base of three the rewrite takes message 1 + 33
        // % 3 = 1.
        Put("msgapi", std::string(b.name) + "-change", MsgInput(0x3B, 0x21, sqd, sqi));
        // 0xBF adds the area limit and the deletion of the new message to those; only bit 6,
        // create-if-needed, stays clear.
        Put("msgapi", std::string(b.name) + "-all", MsgInput(0xBF, 0x13, sqd, sqi));
    }
    if (real) {
        /* The first messages of a real area, copied with their control lines. */
        HAREA from = MsgOpenArea(real, MSGAREA_NORMAL, MSGTYPE_SQUISH);
        std::string path = dir + "/real";
        unlink((path + ".sqd").c_str());
        unlink((path + ".sqi").c_str());
        HAREA to = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        // When either area did not open, nothing is copied and no real seeds are written; the run
        // goes on with the other targets.
        for (uint32_t n = 1; from && to && n <= 3; n++) {
            HMSG m = MsgOpenMsg(from, MOPEN_READ, n);
            if (!m)
                continue;
            MsgHeader h;
            // Long texts are cut to 1200 bytes to keep the base within MsgInput's limit; control
            // information is copied whole.
            std::string text(std::min<int32_t>(MsgGetTextLen(m), 1200), '\0');
            std::string ctrl(MsgGetCtrlLen(m), '\0');
            MsgReadMsg(m, &h, 0, (uint32_t)text.size(), text.data(), (uint32_t)ctrl.size(), ctrl.data());
            MsgCloseMsg(m);
            HMSG w = MsgOpenMsg(to, MOPEN_CREATE, 0);
            MsgWriteMsg(w, 0, &h, text.data(), (uint32_t)text.size(), (uint32_t)text.size(),
                        (uint32_t)ctrl.size(), ctrl.data());
            MsgCloseMsg(w);
        }
        if (from && to) {
            MsgCloseArea(to);
            std::string sqd = Slurp(path + ".sqd"), sqi = Slurp(path + ".sqi");
            Put("msgapi", "real-read", MsgInput(0x00, 0, sqd, sqi));
            Put("msgapi", "real-change", MsgInput(0xDF, 0x0A, sqd, sqi));
        }
        if (from)
            MsgCloseArea(from);
    }
    MsgCloseApi();
    system(("rm -rf '" + dir + "'").c_str());
}

/* ==== The other targets ==== */

static void SprintfSeeds()
{
    /* switches, count, kinds (bit i: argument i is a text), format NUL, arguments */
    Put("sprintf", "numbers",
        std::string("\0\x06\x00", 3) + "%5.3d|%-5d|%#o|%#08x|%+u|% x" + '\0' + U32(7) + U32(42) +
            U32(8) + U32(255) + U32(5) + U32(255));
    // 0x15 is binary 10101: arguments 0, 2 and 4 are texts ended by NUL, 1 and 3 are four-byte
    // numbers. The explicit length 3 keeps the leading NUL, at which a plain literal would end.
    Put("sprintf", "texts",
        std::string("\0\x05\x15", 3) + "%s %.3s %-10s| %c %10.2s %p %P %b" + '\0' + "abc" + '\0' +
            U32(12) + "left" + '\0' + U32('x') + "xyz" + '\0');
    Put("sprintf", "star",
        std::string("\0\x04\x02", 3) + "%*d|%.*s|%-*x|%q%d%%%" + '\0' + U32(6) + "text" + '\0' +
            U32((uint32_t)-4) + U32(3));
    // Only two numbers follow, fewer than the conversions in the format, which also stops in the
    // middle of one.
    Put("sprintf", "short", std::string("\x04\x02\x00", 3) + "%d %s %ld %hhd %L" + '\0' + U32(1) + U32(2));
}

static void StringSeeds()
{
    // Each NUL is added as a character of its own, because appending a literal stops before its
    // terminator.
    Put("strings", "tokens", std::string("\x02") + "read  the mail,now" + '\0' + " ," + '\0' +
                                 "read mail" + '\0' + "re m" + '\0' + "READ" + '\0' + "MAIL" + '\0' +
                                 "0123456789ABCDEF" + '\0');
    Put("strings", "names", std::string("\xFF") + "README.TXT" + '\0' + "." + '\0' + "goodbye" +
                                '\0' + "g  \t" + '\0' + "bye" + '\0' + "good bye" + '\0');
    Put("strings", "cp850", std::string("\x01") + "\x8e\x99\x84 \x94-x" + '\0' + "-" + '\0' +
                                "list all" + '\0' + "l a extra" + '\0' + "list" + '\0');
}

static void TextSeeds()
{
    Put("text", "record", std::string("\x10") + "sysop" + '\0' +
                              "Name             John Doe\r\nLevel            10\r\n; comment\r\n"
                              "Empty\r\nTabbed\tvalue\r\n");
    // Mixes LF, CR LF, a lone CR, a doubled CR and empty lines, and ends in a CR without LF.
    Put("text", "lines", std::string("\x01") + "Mixed.Case" + '\0' +
                             "one\ntwo\r\nthree\rfour\r\r\n\n\nlast without end\r");
    Put("text", "long", std::string("\x02") + "../evil" + '\0' + std::string(300, 'a') +
                            " value that is far longer than sixty-four characters, so it is refused\r\n"
                            "Ok 1\r\n");
    Put("text", "names", std::string("\x00", 1) + "rec.new" + '\0' + "x\n");
}

static void CommSeeds()
{
    /* set, switches, size, echo byte, keys */
    Put("comm", "line", std::string("\x00\x04\x20\x00", 4) + "hello\bx\x7f\x1b world\r\n");
    // Switches 0x09 choose number entry with a star as echo. Size 8 holds seven characters, so the
    // eleven nines cannot all be stored.
    Put("comm", "number", std::string("\x00\x09\x08\x00", 4) + "+12a-3\b4\r99999999999\r");
    Put("comm", "latin1", std::string("\x02\x0c\x10#", 4) + "\xe5\xe4\xf6 \xc5\xc4\xd6\r");
    Put("comm", "swedish", std::string("\x03\x00\x40\x00", 4) + "[\\]{|}\x00\r");
    // Bit 1 hangs up. The 29 keys hold no line end and do not fill the 64-byte buffer, so only the
    // lost carrier can end the entry.
    Put("comm", "hangup", std::string("\x01\x02\x40\x00", 4) + "typed before the line dropped");
    // Holds characters of two, three and four bytes, a backspace after a two-byte one, a lead byte
    // with no continuation, and the overlong form C0 80.
    Put("comm", "utf8", std::string("\x04\x04\x10\x00", 4) +
                            "\xc3\x85sa \xc3\x96\b\xe2\x95\x94\xc3" "x\xf0\x9f\x98\x80\xc0\x80\r");
}

/* colour switch, field id (letters from 'A'), entry name, value, the list */
static void FilesSeeds()
{
    // Has two entries whose names differ only in case, a text line, an empty line, a name without
    // fields, and a last line with no line end.
    const std::string list = " Text line\r\n"
                             "A.ZIP,DA:19950915,UL:joe,TX:Archiver, version 2\r\n"
                             "a.zip,TX:second of the name,DA:19950101\r\n"
                             "README.TXT,DL:5\r\n"
                             "\r\n"
                             "NAMEONLY\r\n"
                             "LAST.ZIP,TX:no line end";
    // The id bytes count from 'A': 0x14 is 20, 'U', and 0x0b is 11, 'L', giving the field UL.
    Put("files", "set-ul", std::string("\x01\x14\x0b") + "a.zip" + '\0' + "ann" + '\0' + list);
    Put("files", "set-tx", std::string("\x00\x13\x17") + "readme.txt" + '\0' + "new, text" + '\0' + list);
    Put("files", "move-last", std::string("\x00\x03\x00") + "LAST.ZIP" + '\0' + "x" + '\0' + list);
    Put("files", "no-comma", std::string("\x01\x03\x00") + "NAMEONLY" + '\0' + "" + '\0' + "NAMEONLY\r\nB.ZIP,TX:b");
}

static void ZelSeeds()
{
    Put("zel", "builtins", std::string("\x07") +
                               "local t = {'a', 'b', 3}\n"
                               "print(echo('x'), inc(41), opt('a'), opt('a', 2, 'b'), join(1, 'two', 3.5))\n"
                               "print(aget(t, 0), aset(t, 1, 'B'), asize(t), adims(t, 5), atake(t, 4, 'taken'))\n"
                               "print(var_i, var_s, nothing(), fail(), badtags(t))\n"
                               "print(run('return inc(1)'), run('x = ', '1'), run('error(\"in hook\")'))\n"
                               "print(pcall(inc, 'x'), pcall(inc, 2^40), pcall(aget, 1, 1))\n");
    Put("zel", "errors", std::string("\x05") +
                             "local ok, e = pcall(function() var_i = 1 end)\n"
                             "setmetatable({}, {__gc = function() inc(1) end})\n"
                             "load('return 1')()\n"
                             "collectgarbage('stop')\n"
                             "error({})\n");
    // The text doubles on every turn and the loop has no exit, so only a limit from outside the
    // script can end it.
    Put("zel", "loop", std::string("\x01") + "local s = 'x' while true do s = s .. s end");
    Put("zel", "syntax", std::string("\x04") + "function (");
    // The first call runs up to the yield; the second resumes there with 2 as b, and the coroutine
    // ends by returning inc(2).
    Put("zel", "coroutine", std::string("\x07") +
                                "local co = coroutine.wrap(function(a) local b = coroutine.yield(echo(a)) return inc(b) end)\n"
                                "print(co('x'), co(2))\n"
                                "print(string.rep('ab', 3):upper(), ('%d'):format(run('return 7')))\n");
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: make_seeds <corpus folder> [<real area>]\n");
        return 2;
    }
    g_Out = argv[1];
    // Makes the last folder of the path only, so its parent must exist. It comes before MsgSeeds,
    // whose temporary path runs through this folder.
    mkdir(g_Out.c_str(), 0777);
    MsgSeeds(argc > 2 ? argv[2] : nullptr);
    SprintfSeeds();
    StringSeeds();
    TextSeeds();
    CommSeeds();
    ZelSeeds();
    FilesSeeds();
    return 0;
}
