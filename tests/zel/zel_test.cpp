/* The interpreter layer through its own surface: an instance with a recording dispatcher,
 * a few built-ins of each argument format, and real script texts and files. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "zel/zel.h"

namespace {

// A copy of one call's record. The texts and ints vectors run parallel to types, one entry for
// each argument, so the same index fits all three.
struct Call {
    int id;
    int count;
    std::string types;
    std::vector<std::string> texts; /* text arguments ("" for others) */
    std::vector<int32_t> ints;
};

// The starting line of -1 differs from 0, which is what an error about a file that cannot be
// opened reports, so an unanswered line tag shows up in a test.
struct ErrorSeen {
    int code = 0;
    int line = -1;
    std::string file, text;
};

// The dispatcher is a plain function without a context of its own, so it leaves what it sees in
// these globals. The fixture clears them before each of its tests; the plain TESTs at the end
// clear what they read themselves.
std::vector<Call> g_calls;
std::vector<std::string> g_printed;
std::vector<ErrorSeen> g_errors;
// What a test wants its built-ins and variables to do. Its return value becomes the dispatcher's
// own; print and error events are dealt with before it and do not reach it.
std::function<int(const ZelCallRecord*)> g_onCall;
// The instance SendInt and SendText answer to, so it has to be the one whose call is running.
ZelHandle g_zel;

// Events leave through the two early returns, so g_calls holds just the calls of built-ins and the
// reads of variables.
int TestDispatch(const ZelCallRecord* r)
{
    if (r->id == ZEL_EV_PRINT) {
        // The text is taken by its length, so zero bytes in it survive. An integer gets a "#" in
        // front, which keeps the number 1 ("#1") apart from the text "1".
        g_printed.push_back(r->types[0] == 'S' ? std::string(r->args[0].s, r->lens[0])
                                                : "#" + std::to_string(r->args[0].i));
        return 0;
    }
    if (r->id == ZEL_EV_ERROR) {
        ErrorSeen e;
        e.code = r->args[0].i;
        char buf[1024];
        e.text = zelErrorText(r->handle, e.code, buf, sizeof buf);
        const char* file = nullptr;
        // Here a tag's value is the address the answer is written to, and a {0, 0} entry ends the
        // list. Line and file come this way because the event's argument gives just the code.
        ZelTag tags[] = {{ZEL_TAG_ERROR_LINE, (intptr_t)&e.line},
                         {ZEL_TAG_ERROR_FILE, (intptr_t)&file}, {0, 0}};
        zelSend(r->handle, tags);
        // A null pointer must not go into a std::string; "(none)" marks an error that came without
        // a file.
        e.file = file ? file : "(none)";
        g_errors.push_back(e);
        return 0;
    }
    Call c{r->id, r->count, r->types, {}, {}};
    for (int i = 0; i < r->count; i++) {
        c.texts.push_back(r->types[i] == 'S' ? std::string(r->args[i].s, r->lens[i]) : "");
        c.ints.push_back(r->types[i] == 'I' ? r->args[i].i : 0);
    }
    // The call is recorded before the test's callback runs. When a callback runs another script
    // text, the outer call therefore stands before the inner ones in g_calls.
    g_calls.push_back(c);
    return g_onCall ? g_onCall(r) : 0;
}

// The ids count on from 1, so ID_SIS is 7. The dispatcher gets them back in the record, and the
// callbacks tell the built-ins apart by them.
enum { ID_S = 1, ID_I, ID_B, ID_SI, ID_SO, ID_O, ID_SIS, ID_RET = 10, ID_OUT = 11, ID_VAR = 20 };

// Meant for use inside a callback: with no call running, zelSend answers ZEL_ERR_NOCALL. The code
// is handed back so that a callback can return it straight to the interpreter.
int SendInt(int32_t v)
{
    ZelTag t[] = {{ZEL_TAG_RESULT_INT, v}, {0, 0}};
    return zelSend(g_zel, t);
}

// The length goes along as a tag of its own, so a text with a zero byte inside, such as the three
// bytes x, 0, y, is not cut short.
int SendText(const std::string& s)
{
    ZelTag t[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)s.data()}, {ZEL_TAG_RESULT_LEN, (intptr_t)s.size()},
                  {0, 0}};
    return zelSend(g_zel, t);
}

// Each test gets a fresh instance with the same small set of built-ins, so script globals do not
// carry over from one test to the next.
class Zel : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        g_printed.clear();
        g_errors.clear();
        g_onCall = nullptr;
        // Both kinds of event are asked for here. An instance made without the errors tag still
        // fails a bad run but sends no event, which the test with the "quiet" instance relies on.
        ZelTag init[] = {{ZEL_TAG_PRINT, 1}, {ZEL_TAG_ERRORS, 1}, {0, 0}};
        g_zel = zelInit(TestDispatch, init);
        ASSERT_NE(g_zel, nullptr);
        zelAddFunction(g_zel, "fS", ID_S, 'I', "S", nullptr);
        zelAddFunction(g_zel, "fI", ID_I, 'I', "I", nullptr);
        zelAddFunction(g_zel, "fB", ID_B, 'I', "B", nullptr);
        zelAddFunction(g_zel, "fsi", ID_SI, 'I', "si", nullptr);
        zelAddFunction(g_zel, "fSo", ID_SO, 'I', "So>", nullptr);
        zelAddFunction(g_zel, "fo", ID_O, 'I', "o", nullptr);
        zelAddFunction(g_zel, "getmsg", ID_SIS, 'S', "ISi", nullptr);
        // Declared with an integer result, yet it hands a text to the script when the callback
        // sends one; several tests below use it for both.
        zelAddFunction(g_zel, "ret", ID_RET, 'I', "", nullptr);
        zelAddFunction(g_zel, "out", ID_OUT, 'I', "S", nullptr);
        zelAddVariable(g_zel, "v", ID_VAR, 'I', nullptr, nullptr);
    }
    // This frees whatever g_zel holds, so a test of this fixture that makes a second instance
    // keeps that in a variable of its own and frees it itself.
    void TearDown() override { zelFree(g_zel); }

    int run(const std::string& text)
    {
        const char* line = text.c_str();
        return zelRunText(g_zel, &line, 1, nullptr);
    }
    /* Integer value of an expression (tag 106). */
    int32_t eval(const std::string& expr)
    {
        EXPECT_EQ(run(expr), ZEL_OK) << expr << ": " << (g_errors.empty() ? "" : g_errors.back().text);
        // The value is fetched after the run and written through the address in the tag. The start
        // value of -999 would remain if nothing were written, and differs from the 0 that a text
        // without an integer value gives.
        int32_t v = -999;
        ZelTag t[] = {{ZEL_TAG_TEXT_RESULT, (intptr_t)&v}, {0, 0}};
        EXPECT_EQ(zelSend(g_zel, t), ZEL_OK);
        return v;
    }
    /* What the script hands to out(...). */
    std::string show(const std::string& expr)
    {
        // Records of earlier calls are lost here, so a test must look at g_calls before it uses
        // show.
        g_calls.clear();
        EXPECT_EQ(run("out(tostring(" + expr + "))"), ZEL_OK) << expr << ": " << (g_errors.empty() ? "" : g_errors.back().text);
        // The last call is the one to look at: built-ins inside the expression run first and are
        // recorded before out. With show("ret()") the list is ret, then out.
        return g_calls.empty() || g_calls.back().id != ID_OUT ? "(no call)" : g_calls.back().texts[0];
    }
};

/* ==== Argument formats ==== */

TEST_F(Zel, FormatLettersAcceptAndRefuse)
{
    // In the table below, 2147483648 is one more than the largest 32-bit integer and is refused,
    // while -2147483648 still fits. A number given for S arrives as text; 3.0 passes as an
    // integer, but 2.5 given for o arrives as text. The fourth argument of getmsg lies past its
    // format and is dropped.
    struct Case {
        const char* call;
        const char* types; /* nullptr: refused */
        const char* error;
    } cases[] = {
        {"fS('x')", "S", nullptr},
        {"fS(12)", "S", nullptr},
        {"fS({})", nullptr, "bad argument #1 to 'fS' (string expected)"},
        {"fS()", nullptr, "bad argument #1 to 'fS' (string expected)"},
        {"fS(true)", nullptr, "bad argument #1 to 'fS' (string expected)"},
        {"fI(7)", "I", nullptr},
        {"fI(3.0)", "I", nullptr},
        {"fI(3.5)", nullptr, "bad argument #1 to 'fI' (integer expected)"},
        {"fI('7')", nullptr, "bad argument #1 to 'fI' (integer expected)"},
        {"fI(2147483648)", nullptr, "bad argument #1 to 'fI' (integer expected)"},
        {"fI(-2147483648)", "I", nullptr},
        {"fB({})", "B", nullptr},
        {"fB('x')", nullptr, "bad argument #1 to 'fB' (table expected)"},
        {"fo('x')", "S", nullptr},
        {"fo(5)", "I", nullptr},
        {"fo(2.5)", "S", nullptr},
        {"fo({})", nullptr, "bad argument #1 to 'fo' (string or integer expected)"},
        {"fo()", "", nullptr},
        {"fSo('a', 1, 'b', 2, 3)", "SISII", nullptr},
        {"fSo('a', 1, {}, 2)", nullptr, "bad argument #3 to 'fSo' (string or integer expected)"},
        {"fSo()", nullptr, "bad argument #1 to 'fSo' (string expected)"},
        {"getmsg(1, {})", nullptr, "bad argument #2 to 'getmsg' (string expected)"},
        {"getmsg(1, 'subj')", "IS", nullptr},
        {"getmsg(1, 'subj', 0, 'extra')", "ISI", nullptr},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        g_errors.clear();
        int rc = run(c.call);
        if (c.types) {
            EXPECT_EQ(rc, ZEL_OK) << c.call;
            // This ends the test at once instead of going on, because the next check reads element
            // 0, which an empty list does not have.
            ASSERT_EQ(g_calls.size(), 1u) << c.call;
            EXPECT_EQ(g_calls[0].types, c.types) << c.call;
            EXPECT_TRUE(g_errors.empty()) << c.call;
        } else {
            EXPECT_EQ(rc, ZEL_ERR_RUN) << c.call;
            // A refused argument is found before the dispatcher is called, so a built-in can rely
            // on the types its format promises.
            EXPECT_TRUE(g_calls.empty()) << c.call << ": the dispatcher must not see it";
            ASSERT_EQ(g_errors.size(), 1u) << c.call;
            EXPECT_EQ(g_errors[0].text, c.error) << c.call;
            EXPECT_EQ(g_errors[0].line, 1) << c.call;
        }
    }
}

TEST_F(Zel, ValuesReachTheDispatcherAsGiven)
{
    // The script sees the escape \0, so the first text is the three bytes a, 0, b. The float 3.0
    // is turned into the integer 3, while 2.5 has no integer value and becomes text.
    ASSERT_EQ(run("fSo('a\\0b', 3.0, 2.5, -4)"), ZEL_OK);
    ASSERT_EQ(g_calls.size(), 1u);
    // The expected string is built with its length; without it the constructor would stop at the
    // zero byte and compare just "a".
    EXPECT_EQ(g_calls[0].texts[0], std::string("a\0b", 3));
    EXPECT_EQ(g_calls[0].ints[1], 3);
    EXPECT_EQ(g_calls[0].texts[2], "2.5");
    EXPECT_EQ(g_calls[0].ints[3], -4);
    ASSERT_EQ(run("fS(12)"), ZEL_OK);
    EXPECT_EQ(g_calls.back().texts[0], "12");
}

TEST_F(Zel, OptionalArgumentsAreCountedAndTrailingNilIsNotGiven)
{
    struct Case {
        const char* call;
        int count;
    } cases[] = {{"fsi()", 0}, {"fsi('a')", 1}, {"fsi('a', 2)", 2}, {"fsi('a', nil)", 1},
                 {"fsi(nil, nil)", 0}, {"fsi('a', 2, 'more')", 2}};
    for (const Case& c : cases) {
        // Needed for the check below that each script text makes exactly one call.
        g_calls.clear();
        ASSERT_EQ(run(c.call), ZEL_OK) << c.call;
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].count, c.count) << c.call;
    }
    /* A nil before a given argument is no "not given": it is a wrong argument. */
    EXPECT_EQ(run("fsi(nil, 2)"), ZEL_ERR_RUN);
    EXPECT_EQ(g_errors.back().text, "bad argument #1 to 'fsi' (string expected)");
}

/* ==== Results ==== */

TEST_F(Zel, ResultsIntegerTextNothingAndFailure)
{
    g_onCall = [](const ZelCallRecord*) { return SendInt(-12); };
    EXPECT_EQ(show("ret()"), "-12");
    // Tells an integer from a float, which the text form of the value alone would not prove as
    // directly.
    EXPECT_EQ(show("math.type(ret())"), "integer");
    g_onCall = [](const ZelCallRecord*) { return SendText(std::string("x\0y", 3)); };
    EXPECT_EQ(eval("#ret()"), 3);
    g_onCall = [](const ZelCallRecord*) { return 0; };
    // select with '#' counts the values it is given. This separates a call that returns nothing
    // (0) from one that returns nil (1).
    EXPECT_EQ(eval("select('#', ret())"), 0);
    /* A failed call gives no value even when a result was sent. */
    g_onCall = [](const ZelCallRecord*) {
        SendInt(5);
        return -1;
    };
    EXPECT_EQ(eval("select('#', ret())"), 0);
    // The inner parentheses turn "no value" into one nil. Without them tostring would be called
    // with no argument and raise an error.
    EXPECT_EQ(show("(ret())"), "nil");
    EXPECT_TRUE(g_errors.empty()) << "a failed call is no script error";
}

/* The record lends a buffer of ZEL_RESULT_SIZE bytes: a text built there and sent by its
 * address comes back whole, also when a nested call (a hook text, a runfile) has handed back
 * its own result in between, and also at the buffer's full size. */
TEST_F(Zel, ATextBuiltInTheRecordsBufferComesBackWhole)
{
    g_onCall = [](const ZelCallRecord* r) {
        // The callback is entered again from the nested run, and the id tells the inner call of fS
        // from the outer call of ret.
        if (r->id == ID_S) { /* the inner call */
            memcpy(r->result, "inner", 5);
            ZelTag t[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)r->result}, {ZEL_TAG_RESULT_LEN, 5}, {0, 0}};
            return zelSend(g_zel, t);
        }
        if (r->id != ID_RET)
            return 0;
        // Seven bytes: "outer", a zero and "x". They are written before the nested run on purpose.
        // If both calls shared one buffer, the inner call would turn them into "inner", zero, "x",
        // and the comparison in the script would come out false.
        memcpy(r->result, "outer\0x", 7);
        const char* line = "inner = fS('x')";
        if (zelRunText(g_zel, &line, 1, nullptr) != ZEL_OK)
            return -1;
        ZelTag t[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)r->result}, {ZEL_TAG_RESULT_LEN, 7}, {0, 0}};
        return zelSend(g_zel, t);
    };
    // The comparison is done first and the global inner read after it, so the result proves both
    // texts: the outer one by being equal, the inner one by being shown.
    EXPECT_EQ(show("ret() == 'outer\\0x' and inner"), "inner");
    g_onCall = [](const ZelCallRecord* r) {
        // Fills the buffer to its last byte, which leaves no room for a terminating zero; the
        // length tag alone says where the text ends. The callback ignores the id and so also
        // answers out, whose result the script drops.
        memset(r->result, 'z', ZEL_RESULT_SIZE);
        ZelTag t[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)r->result}, {ZEL_TAG_RESULT_LEN, ZEL_RESULT_SIZE}, {0, 0}};
        return zelSend(g_zel, t);
    };
    EXPECT_EQ(show("ret() == string.rep('z', 1024)"), "true");
    g_onCall = [](const ZelCallRecord* r) {
        ZelTag t[] = {{ZEL_TAG_RESULT_TEXT, (intptr_t)r->result}, {ZEL_TAG_RESULT_LEN, ZEL_RESULT_SIZE + 1}, {0, 0}};
        // The refusal is turned into a failed call. Had the length been accepted, the callback
        // would return 0 and the count below would be 1 instead of 0.
        return zelSend(g_zel, t) == ZEL_ERR_TAG ? -1 : 0;
    };
    EXPECT_EQ(eval("select('#', ret())"), 0) << "a length past the buffer is refused";
}

TEST_F(Zel, ResultOutsideACallIsRefused)
{
    // No script is running at this point, so there is no call the result could belong to.
    EXPECT_EQ(SendInt(1), ZEL_ERR_NOCALL);
    ZelTag bad[] = {{999, 0}, {0, 0}};
    EXPECT_EQ(zelSend(g_zel, bad), ZEL_ERR_TAG);
}

TEST_F(Zel, VersionTags)
{
    int version = 0, revision = 0;
    ZelTag t[] = {{ZEL_TAG_VERSION, (intptr_t)&version}, {ZEL_TAG_REVISION, (intptr_t)&revision},
                  {0, 0}};
    ASSERT_EQ(zelSend(g_zel, t), ZEL_OK);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(revision, 4);
}

/* ==== Variables ==== */

TEST_F(Zel, VariablesAreReadThroughTheDispatcherEveryTime)
{
    static int reads;
    // A static keeps its value when the test is repeated in one process, so the count is set back
    // by hand.
    reads = 0;
    g_onCall = [](const ZelCallRecord* r) { return r->id == ID_VAR ? SendInt(++reads * 10) : 0; };
    // The two reads give 10 and 20, which add up to 30. A value read once and used twice would
    // give 20.
    EXPECT_EQ(eval("v + v"), 30);
    EXPECT_EQ(reads, 2);
    // rawget passes over metatables, so nil here shows that v is no real entry in the globals
    // table.
    EXPECT_EQ(show("rawget(_G, 'v')"), "nil");
    EXPECT_EQ(run("v = 5"), ZEL_ERR_RUN);
    EXPECT_EQ(g_errors.back().text, "cannot assign to built-in variable 'v'");
    // This is the third read, 3 * 10. A refused assignment that had asked the dispatcher for v
    // would have made it 40.
    EXPECT_EQ(eval("v"), 30) << "the assignment changed nothing";
}

/* ==== Arrays ==== */

TEST_F(Zel, ArraysMapToOneBasedTables)
{
    static std::vector<std::string> seen;
    static int size;
    static int rcOutside;
    seen.clear();
    g_onCall = [](const ZelCallRecord* r) {
        if (r->id != ID_B)
            return 0;
        ZelArrayRef a = r->args[0].b;
        ZelDims d{0, nullptr};
        ZelTag dims[] = {{ZEL_TAG_ARR_DIMS, (intptr_t)&d}, {0, 0}};
        zelArray(g_zel, a, dims);
        // Anything but one dimension gives -1, which skips the loop and fails the size check after
        // the run.
        size = d.count == 1 ? d.sizes[0] : -1;
        for (int i = 0; i < size; i++) {
            // An index is a list with one number for each dimension, ended by -1. It counts from 0
            // while the script counts from 1: index 0 here is t[1] there.
            int idx[] = {i, -1};
            const char* text = nullptr;
            ZelTag get[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)idx}, {ZEL_TAG_ARR_TEXT, (intptr_t)&text},
                            {0, 0}};
            // The text is copied with its own length, as it may hold zero bytes. The number 7 in
            // the table is read as the text "7".
            if (zelArray(g_zel, a, get) == ZEL_OK)
                seen.emplace_back(text, ZEL_TextLength(text));
        }
        // Valid indexes run from 0 to size - 1, so for three elements this asks for index 3, the
        // first one outside.
        int out[] = {size, -1};
        const char* t = nullptr;
        ZelTag past[] = {{ZEL_TAG_ARR_INDEX, (intptr_t)out}, {ZEL_TAG_ARR_TEXT, (intptr_t)&t}, {0, 0}};
        rcOutside = zelArray(g_zel, a, past);
        /* Grow by one: copy a text into element 0 and take a new string over into the last. */
        int sizes[] = {size + 1};
        ZelDims nd{1, sizes};
        int first[] = {0, -1}, last[] = {size, -1};
        // Room for three bytes, filled without a terminator. ZEL_TAG_ARR_TAKE hands the string
        // over to the array, so it is not freed here.
        char* s = zelNewString(g_zel, 3);
        memcpy(s, "n\0w", 3);
        // The tags work in the order given. The new size has to come first, because index 3 does
        // not exist in an array of three, and each index applies to the copy or take that follows
        // it.
        ZelTag set[] = {{ZEL_TAG_ARR_SETDIMS, (intptr_t)&nd}, {ZEL_TAG_ARR_INDEX, (intptr_t)first},
                        {ZEL_TAG_ARR_COPY, (intptr_t)"copied"}, {ZEL_TAG_ARR_INDEX, (intptr_t)last},
                        {ZEL_TAG_ARR_TAKE, (intptr_t)s}, {0, 0}};
        return zelArray(g_zel, a, set);
    };
    // t is a global, so the checks after the run still reach the changed table.
    ASSERT_EQ(run("t = {'a', 'bc', 7}; fB(t)"), ZEL_OK);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "bc", "7"}));
    EXPECT_EQ(rcOutside, ZEL_ERR_ARRAY);
    EXPECT_EQ(eval("#t"), 4);
    EXPECT_EQ(show("t[1]"), "copied");
    EXPECT_EQ(show("t[3]"), "7");
    EXPECT_EQ(eval("#t[4]"), 3);
    // 119 is the letter w. Reading the third byte shows that what stands behind the zero byte
    // arrived too.
    EXPECT_EQ(show("t[4]:byte(3)"), "119");
}

TEST_F(Zel, SettingDimensionsLeavesExactlyThatMany)
{
    static int newSize;
    g_onCall = [](const ZelCallRecord* r) {
        if (r->id != ID_B)
            return 0;
        int sizes[] = {newSize};
        ZelDims nd{1, sizes};
        ZelTag set[] = {{ZEL_TAG_ARR_SETDIMS, (intptr_t)&nd}, {0, 0}};
        return zelArray(g_zel, r->args[0].b, set);
    };
    newSize = 2;
    ASSERT_EQ(run("t = {'a', 'b', 'c', 'd', x = 1}; fB(t)"), ZEL_OK);
    // Four elements shrink to two, and the named field x goes as well: the pieces are the length
    // 2, "a", "b" and two nils.
    EXPECT_EQ(show("#t .. t[1] .. t[2] .. tostring(t[3]) .. tostring(t.x)"), "2abnilnil");
    newSize = 3;
    ASSERT_EQ(run("t = {}; fB(t)"), ZEL_OK);
    // Elements added by growing are empty texts. Were they nil, joining them with .. would raise
    // an error instead of giving "3[]".
    EXPECT_EQ(show("#t .. '[' .. t[1] .. t[3] .. ']'"), "3[]");
    newSize = 0;
    ASSERT_EQ(run("t = {'a'}; fB(t)"), ZEL_OK);
    EXPECT_EQ(eval("#t"), 0);
}

/* ==== Errors ==== */

TEST_F(Zel, ErrorPositionIsTakenBeforeTheStackUnwinds)
{
    TempDir dir;
    dir.write("deep.lua",
              "local function inner()\n"
              "  error({})\n"      /* no position in the message itself */
              "end\n"
              "local function outer() inner() end\n"
              "outer()\n");
    EXPECT_EQ(zelRunFile(g_zel, dir.file("deep.lua").c_str(), nullptr), ZEL_ERR_RUN);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].line, 2);
    EXPECT_EQ(g_errors[0].file, dir.file("deep.lua"));
    EXPECT_EQ(g_errors[0].text, "(error object is a table value)");

    g_errors.clear();
    dir.write("call.lua", "\n\nlocal x = nosuch.field\n");
    EXPECT_EQ(zelRunFile(g_zel, dir.file("call.lua").c_str(), nullptr), ZEL_ERR_RUN);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].line, 3);
    EXPECT_EQ(g_errors[0].text, "attempt to index a nil value (global 'nosuch')");

    /* The error text of other codes is the code's own text. */
    char buf[100];
    // No memory error has occurred here; the text is found from the code alone.
    EXPECT_STREQ(zelErrorText(g_zel, ZEL_ERR_MEMORY, buf, sizeof buf), "not enough memory");
}

TEST_F(Zel, SyntaxErrorsAndMissingFilesAreScriptErrorsWithFileAndLine)
{
    TempDir dir;
    dir.write("bad.lua", "print('ok')\nx = = 1\n");
    EXPECT_EQ(zelRunFile(g_zel, dir.file("bad.lua").c_str(), nullptr), ZEL_ERR_SYNTAX);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].code, ZEL_ERR_SYNTAX);
    EXPECT_EQ(g_errors[0].line, 2);
    EXPECT_EQ(g_errors[0].file, dir.file("bad.lua"));
    EXPECT_EQ(g_errors[0].text, "unexpected symbol near '='");
    EXPECT_TRUE(g_printed.empty()) << "nothing of a file that does not compile runs";

    g_errors.clear();
    EXPECT_EQ(zelRunFile(g_zel, dir.file("none.lua").c_str(), nullptr), ZEL_ERR_FILE);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].file, dir.file("none.lua"));
    EXPECT_EQ(g_errors[0].line, 0);
    EXPECT_EQ(g_errors[0].text, "cannot open file (No such file or directory)");

    g_errors.clear();
    // A directory can be opened for reading but not read, so this takes another path to
    // ZEL_ERR_FILE than the missing file above.
    EXPECT_EQ(zelRunFile(g_zel, dir.path().c_str(), nullptr), ZEL_ERR_FILE);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].text, "cannot read file (Is a directory)");

    g_errors.clear();
    dir.write("hash.lua", "#!/usr/bin/env tandemoor\nprint(1)\nerror('two')\n");
    EXPECT_EQ(zelRunFile(g_zel, dir.file("hash.lua").c_str(), nullptr), ZEL_ERR_RUN);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].line, 3) << "the interpreter line is skipped, the numbering kept";
    EXPECT_EQ(g_errors[0].text, "two");
}

TEST_F(Zel, BinaryChunksAreRefused)
{
    TempDir dir;
    // The compiled form is kept in a global and passed through out, which brings its bytes, zeros
    // included, over to this side to be written to a file.
    ASSERT_EQ(run("bin = string.dump(function() return 1 end)"), ZEL_OK);
    g_calls.clear();
    ASSERT_EQ(run("out(bin)"), ZEL_OK);
    ASSERT_EQ(g_calls.size(), 1u);
    dir.write("bin.luac", g_calls[0].texts[0]);
    EXPECT_EQ(zelRunFile(g_zel, dir.file("bin.luac").c_str(), nullptr), ZEL_ERR_SYNTAX);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_NE(g_errors[0].text.find("binary chunk"), std::string::npos) << g_errors[0].text;
    // load reports a refusal by returning nil and a message; show keeps the first of the two.
    EXPECT_EQ(show("load(bin)"), "nil");
    EXPECT_EQ(show("load(bin, 'x', 'b')"), "nil");
    EXPECT_EQ(eval("load('return 6', 'x', 'b')()"), 6) << "text still loads whatever the mode";
}

TEST_F(Zel, ScriptPcallStillCatchesErrors)
{
    EXPECT_EQ(show("pcall(error, 'x')"), "false");
    EXPECT_EQ(show("select(2, pcall(fI, 'x'))"), "bad argument #1 to 'fI' (integer expected)");
    // An error the script catches itself raises no event; those are for errors that end a run.
    EXPECT_TRUE(g_errors.empty());
}

/* ==== Environments ==== */

TEST_F(Zel, RestrictedLibraries)
{
    EXPECT_EQ(show("io"), "nil");
    for (const char* gone : {"io", "os", "package", "debug", "loadfile", "dofile", "require"})
        EXPECT_EQ(show(gone), "nil") << gone;
    for (const char* there : {"string.format", "table.concat", "math.floor", "utf8.char",
                              "coroutine.wrap", "pcall", "setmetatable", "load"})
        EXPECT_EQ(show("type(" + std::string(there) + ")"), "function") << there;
    EXPECT_EQ(eval("load('return 1 + 1')()"), 2);
}

TEST_F(Zel, SafeRunSeesBuiltinsButNotTheOuterGlobals)
{
    TempDir dir;
    // The outer script sets a variable, a function and a field of its string library, three things
    // the safe run must neither see nor change.
    ASSERT_EQ(run("secret = 42; function helper() return 1 end; string.custom = 'outer'"), ZEL_OK);
    dir.write("safe.lua",
              "out(tostring(secret) .. ' ' .. tostring(helper) .. ' ' .. tostring(string.custom))\n"
              "for _, n in ipairs({'io', 'os', 'package', 'debug', 'loadfile', 'dofile'}) do\n"
              "  out(n .. '=' .. tostring(_G[n]))\n"
              "end\n"
              "out(type(fS) .. ' ' .. string.format('%03d', 7) .. ' ' .. tostring(v))\n"
              "secret = 7\n"
              "rawset(_G, 'helper', 'gone')\n"
              "string.upper = nil\n"
              "out(tostring(load('return secret')()))\n"
              "out(tostring(pcall(setmetatable, _G, nil)))\n");
    // Lets v read as 3 inside the safe run, which shows that built-in variables still go through
    // the dispatcher there.
    g_onCall = [](const ZelCallRecord* r) { return r->id == ID_VAR ? SendInt(3) : 0; };
    g_calls.clear();
    // Sharing is switched off and safe mode on. The same list serves for the second run below, so
    // that both start under equal conditions.
    ZelTag safe[] = {{ZEL_TAG_SHARE, 0}, {ZEL_TAG_SAFE, 1}, {0, 0}};
    ASSERT_EQ(zelRunFile(g_zel, dir.file("safe.lua").c_str(), safe), ZEL_OK);
    std::vector<std::string> outs;
    // Reading v is recorded as a call too, so the calls of out have to be picked from the list.
    for (const Call& c : g_calls)
        if (c.id == ID_OUT)
            outs.push_back(c.texts[0]);
    // The "7" comes from a text loaded inside the safe run, which sees that run's own secret and
    // not the outer 42. The last "false" means that the metatable of the safe globals could not be
    // removed.
    EXPECT_EQ(outs, (std::vector<std::string>{"nil nil nil", "io=nil", "os=nil", "package=nil",
                                               "debug=nil", "loadfile=nil", "dofile=nil",
                                               "function 007 3", "7", "false"}));
    EXPECT_EQ(eval("secret"), 42);
    EXPECT_EQ(eval("helper()"), 1);
    // The safe script set string.upper to nil. Both ways to it are tried from outside: by the
    // library's name, and as a method through the strings' metatable.
    EXPECT_EQ(show("string.upper('a') .. ('b'):upper()"), "AB");
    EXPECT_EQ(show("string.custom"), "outer");

    /* Each safe run starts fresh: nothing stays from the one before. */
    dir.write("again.lua", "out(tostring(secret))\n");
    g_calls.clear();
    ASSERT_EQ(zelRunFile(g_zel, dir.file("again.lua").c_str(), safe), ZEL_OK);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].texts[0], "nil");
}

/* Strings share one metatable: its methods are those of the running script's own string
 * library, so a safe script neither reaches what the outer script added there nor loses
 * what it adds itself; a text run from inside the safe run sees the outer ones again. */
TEST_F(Zel, StringMethodsBelongToEachRunsOwnLibrary)
{
    TempDir dir;
    // A function and a plain table are added, so the test covers any kind of field reached through
    // a string, not just methods.
    ASSERT_EQ(run("function string.secret() return 'outer' end; string.box = {}"), ZEL_OK);
    dir.write("safe.lua",
              "out(tostring(('').secret) .. ' ' .. tostring(('').box))\n"
              "function string.shout(s) return s:upper() .. '!' end\n"
              "out(('hi'):shout() .. ' ' .. ('abc'):sub(2))\n"
              "fS('nested')\n"
              "out(tostring(('').secret) .. ' ' .. ('x'):shout())\n");
    // When the safe script calls fS, this runs a text with the outer globals in the middle of the
    // safe run.
    g_onCall = [](const ZelCallRecord* r) {
        if (r->id == ID_S) {
            const char* text = "out(('').secret() .. ' ' .. tostring(('').shout))";
            zelRunText(g_zel, &text, 1, nullptr);
        }
        return 0;
    };
    ZelTag safe[] = {{ZEL_TAG_SHARE, 0}, {ZEL_TAG_SAFE, 1}, {0, 0}};
    g_calls.clear();
    ASSERT_EQ(zelRunFile(g_zel, dir.file("safe.lua").c_str(), safe), ZEL_OK)
        << (g_errors.empty() ? "" : g_errors.back().text);
    std::vector<std::string> outs;
    for (const Call& c : g_calls)
        if (c.id == ID_OUT)
            outs.push_back(c.texts[0]);
    // The third entry comes from the nested text, which finds secret but not shout. The fourth is
    // the safe script after it, with the two the other way round, so its own library must have
    // been put back when the nested run ended.
    EXPECT_EQ(outs, (std::vector<std::string>{"nil nil", "HI! bc", "outer nil", "nil X!"}));
    EXPECT_EQ(show("('').secret() .. ' ' .. tostring(('').shout)"), "outer nil");
}

/* A finalizer would run whenever the collector reaches it, after the safe run; the collector
 * is the outer script's too. */
TEST_F(Zel, SafeRunGetsNoFinalizersAndCannotStopTheCollector)
{
    TempDir dir;
    // try strips the "file:line:" part from the message so that the expected texts do not depend
    // on the folder. A __gc of false is tried as well, because Lua marks an object for finalizing
    // when the field is present, whatever its value, and a function could be put there later.
    dir.write("safe.lua",
              "local function try(f)\n"
              "  local ok, e = pcall(f)\n"
              "  out(tostring(ok) .. ' ' .. (tostring(e):gsub('^.-:%d+: ', '')))\n"
              "end\n"
              "try(function() setmetatable({}, {__gc = function() out('late') end}) end)\n"
              "try(function() setmetatable({}, {__gc = false}) end)\n"
              "local t = setmetatable({}, {__index = {x = 5}})\n"
              "out(tostring(t.x) .. ' ' .. tostring(getmetatable(t).__index.x))\n"
              "try(function() collectgarbage('stop') end)\n"
              "try(function() collectgarbage('generational') end)\n"
              "collectgarbage()\n"
              "out(tostring(collectgarbage('isrunning')) .. ' ' .. math.type(collectgarbage('count')))\n");
    ZelTag safe[] = {{ZEL_TAG_SHARE, 0}, {ZEL_TAG_SAFE, 1}, {0, 0}};
    ASSERT_EQ(zelRunFile(g_zel, dir.file("safe.lua").c_str(), safe), ZEL_OK);
    // Collections from the outer script would run a finalizer left behind by the safe run, and its
    // 'late' would then appear among the calls.
    ASSERT_EQ(run("collectgarbage(); collectgarbage()"), ZEL_OK);
    std::vector<std::string> outs;
    for (const Call& c : g_calls)
        if (c.id == ID_OUT)
            outs.push_back(c.texts[0]);
    const std::string noGc = "false bad argument #2 to 'setmetatable' (no finalizer (__gc) in a safe run)";
    // "5 5" shows that metatables without __gc work as usual, and "true float" that the collector
    // still runs after the refused calls and that its count may be read.
    EXPECT_EQ(outs, (std::vector<std::string>{
                        noGc, noGc, "5 5",
                        "false bad argument #1 to 'collectgarbage' ('stop' is not available in a safe run)",
                        "false bad argument #1 to 'collectgarbage' ('generational' is not available in a safe run)",
                        "true float"}))
        << "no 'late': nothing of the safe run runs after it";
    /* The outer script keeps both. */
    EXPECT_EQ(show("pcall(setmetatable, {}, {__gc = function() end})"), "true");
    EXPECT_EQ(show("collectgarbage('isrunning')"), "true");
}

TEST_F(Zel, RunFileSharesTheGlobals)
{
    TempDir dir;
    // The file counts its own runs: the first finds no shared and sets 1, the second finds 1 and
    // sets 2.
    dir.write("lib.lua", "shared = (shared or 0) + 1\n");
    ASSERT_EQ(zelRunFile(g_zel, dir.file("lib.lua").c_str(), nullptr), ZEL_OK);
    ASSERT_EQ(zelRunFile(g_zel, dir.file("lib.lua").c_str(), nullptr), ZEL_OK);
    EXPECT_EQ(eval("shared"), 2);
}

/* ==== Texts, print, nesting ==== */

TEST_F(Zel, HookTextsRunAsExpressions)
{
    ASSERT_EQ(run("function more() return 1 end"), ZEL_OK);
    // An expression gives its value with or without return. Statements such as x = 4 or two calls
    // in a row give 0, as does a text value, and 2.0 counts as the integer 2.
    struct Case {
        const char* text;
        int32_t result;
    } cases[] = {{"more()", 1}, {"return more()", 1}, {"1 + 2", 3}, {"x = 4", 0},
                 {"'text'", 0}, {"2.0", 2}, {"more() more()", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.text), c.result) << c.text;
    EXPECT_EQ(run("x = = 1"), ZEL_ERR_SYNTAX);
    ASSERT_FALSE(g_errors.empty());
    // A text has no file, so errors name it this way.
    EXPECT_EQ(g_errors.back().file, "(text)");
    EXPECT_EQ(g_errors.back().line, 1);
}

TEST_F(Zel, PrintSendsEachValueAsAnEvent)
{
    // 1 << 40 is 1099511627776, too large for a 32-bit integer argument, so it is sent as text and
    // has no "#" in front, unlike the 1. Tabs and the final newline are events of their own.
    ASSERT_EQ(run("print(1, 'a', 2.5, nil, true, 1 << 40)"), ZEL_OK);
    EXPECT_EQ(g_printed, (std::vector<std::string>{"#1", "\t", "a", "\t", "2.5", "\t", "nil", "\t",
                                                    "true", "\t", "1099511627776", "\n"}));
}

TEST_F(Zel, NestedRunsKeepEachCallsResult)
{
    /* ret() runs a text that calls ret() again at a deeper level; each hands back its own. */
    static int level;
    level = 0;
    g_onCall = [](const ZelCallRecord* r) {
        if (r->id != ID_RET)
            return 0;
        // Each call keeps its own number, as level goes on rising during the nested run. The third
        // call returns 300, so the text run by the second sets inner to "300"; the second returns
        // 200, and the text run by the first makes it "200300".
        int mine = ++level;
        if (mine < 3) {
            const char* text = "inner = tostring(ret()) .. (inner or '')";
            zelRunText(g_zel, &text, 1, nullptr);
        }
        return SendInt(mine * 100);
    };
    EXPECT_EQ(eval("ret()"), 100);
    EXPECT_EQ(show("inner"), "200300");
}

TEST_F(Zel, WithoutErrorEventsTheRunStillFails)
{
    // With no tags at all, neither print nor error events are asked for; the failure is visible
    // through the return code and zelErrorText.
    ZelHandle quiet = zelInit(TestDispatch, nullptr);
    ASSERT_NE(quiet, nullptr);
    const char* text = "error('boom')";
    EXPECT_EQ(zelRunText(quiet, &text, 1, nullptr), ZEL_ERR_RUN);
    EXPECT_TRUE(g_errors.empty());
    char buf[64];
    EXPECT_STREQ(zelErrorText(quiet, ZEL_ERR_RUN, buf, sizeof buf), "boom");
    // As a statement this would not compile; it is valid because a text may be an expression. It
    // also shows that the instance still works after the failed run.
    text = "print";
    EXPECT_EQ(zelRunText(quiet, &text, 1, nullptr), ZEL_OK);
    zelFree(quiet);
}

/* The poll runs while script code loops without a built-in; its stop ends the run even
 * through the script's own pcall and xpcall handlers, and the next run is not stopped. */
int g_polls = 0;
int g_stopAfter = 0;
// A nonzero return asks for the stop. Once the limit is reached, each later poll asks again, until
// g_stopAfter is raised.
int StopPoll()
{
    return ++g_polls >= g_stopAfter;
}

TEST(ZelLimits, ThePollCanStopALoopingRun)
{
    g_errors.clear();
    g_polls = 0;
    // The first poll lets the script go on and the second stops it.
    g_stopAfter = 2;
    ZelTag init[] = {{ZEL_TAG_ERRORS, 1}, {ZEL_TAG_POLL, (intptr_t)StopPoll}, {0, 0}};
    ZelHandle z = zelInit(TestDispatch, init);
    ASSERT_NE(z, nullptr);
    g_zel = z;
    // There is a loop in the function, one in its error handler and one around both, so a stop
    // that any of them could swallow would leave the test hanging.
    const char* loop = "while true do xpcall(function() while true do end end, "
                       "function() while true do end end) end";
    EXPECT_EQ(zelRunText(z, &loop, 1, nullptr), ZEL_ERR_RUN);
    ASSERT_FALSE(g_errors.empty());
    EXPECT_EQ(g_errors.back().text, ZEL_TEXT_STOPPED);
    // Far more polls than the short text below can cause, so from here on the poll lets scripts
    // run.
    g_stopAfter = 1 << 30;
    const char* ok = "return 7";
    EXPECT_EQ(zelRunText(z, &ok, 1, nullptr), ZEL_OK);
    zelFree(z);
}

/* The instance's ceiling: a greedy script gets the memory error, and the instance still
 * works after the garbage is gone. */
TEST(ZelLimits, TheMemoryCeilingIsAScriptError)
{
    g_errors.clear();
    // 8 << 20 is 8388608 bytes, the most this instance may hold.
    ZelTag init[] = {{ZEL_TAG_ERRORS, 1}, {ZEL_TAG_MEMORY, 8 << 20}, {0, 0}};
    ZelHandle z = zelInit(TestDispatch, init);
    ASSERT_NE(z, nullptr);
    g_zel = z;
    // Each entry is a new string of at least 65 characters that the table keeps alive, so the
    // ceiling is met before 130,000 of the 1e8 rounds. The table is local and becomes garbage when
    // the run fails.
    const char* greedy = "local t = {} for i = 1, 1e8 do t[i] = ('x'):rep(64) .. i end";
    EXPECT_EQ(zelRunText(z, &greedy, 1, nullptr), ZEL_ERR_MEMORY);
    // The strings add up to more than 10 million bytes, over the ceiling, but none is kept. The
    // run can succeed only if memory is freed along the way.
    const char* more = "local s = 0 for i = 1, 1e5 do s = s + #(('y'):rep(100) .. i) end return s > 0";
    EXPECT_EQ(zelRunText(z, &more, 1, nullptr), ZEL_OK);
    zelFree(z);
}

} // namespace
