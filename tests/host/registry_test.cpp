/* The registry against the function table: every built-in's id, name, result kind, argument
 * format and safe-mode rule, wherever its family file keeps its row, and each one reachable
 * from a script. */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "host/zelmain.h"

namespace {

struct Expected {
    int id;
    const char* name;
    char result;
    const char* format; /* "-" for a variable */
    const char* safe;
};

const Expected kTable[] = {
        {0, "getint", 'I', "si", "works"},
        {1, "getstring", 'S', "si", "works"},
        {2, "getchar", 'I', "si", "works"},
        {3, "getkey", 'I', "", "works"},
        {4, "toupper", 'I', "I", "works"},
        {5, "runfile", 'I', "S", "no effect"},
        {6, "runsafe", 'I', "SS", "no effect"},
        {7, "printf", 'I', "So>", "works"},
        {8, "lprintf", 'I', "So>", "works"},
        {9, "setfunc", 'I', "SS", "no effect"},
        {10, "clear", 'I', "i", "works"},
        {11, "gotoxy", 'I', "II", "works"},
        {12, "colour", 'S', "Si", "works"},
        {13, "system", 'I', "S", "no effect"},
        {14, "loadstring", 'S', "S", "confined"},
        {15, "savestring", 'I', "SSi", "confined"},
        {16, "loadarray", 'I', "SB", "confined"},
        {17, "savearray", 'I', "BSi", "confined"},
        {18, "translate", 'S', "SII", "works"},
        {19, "fappend", 'I', "SS", "no effect"},
        {20, "fprepend", 'I', "SS", "no effect"},
        {21, "fexists", 'I', "S", "works"},
        {22, "getenv", 'S', "S", "works"},
        {24, "tokstr", 'S', "SIs", "works"},
        {25, "setdatestr", 'I', "BB", "works"},
        {26, "parsecmnd", 'S', "SB", "works"},
        {27, "random", 'I', "", "works"},
        {28, "sleep", 'I', "I", "capped"},
        {29, "sort", 'I', "B", "works"},
        {30, "inituser", 'I', "", "no effect"},
        {31, "loaduser", 'I', "S", "no effect"},
        {32, "saveuser", 'I', "S", "no effect"},
        {33, "getuservar", 'S', "S", "works"},
        {34, "setuservar", 'I', "SS", "no effect"},
        {35, "setuid", 'I', "S", "no effect"},
        {36, "getuid", 'S', "", "works"},
        {38, "charset", 'I', "II", "no effect"},
        {39, "screenlen", 'I', "i", "reads only"},
        {40, "settimeout", 'I', "I", "no effect"},
        {41, "setusertime", 'I', "I", "no effect"},
        {42, "gotomarea", 'I', "SS", "no effect"},
        {43, "getmarea", 'I', "S", "no effect"},
        {45, "getmsg", 'S', "ISi", "no effect"},
        {46, "printmsg", 'I', "SSS", "no effect"},
        {47, "nextmsg", 'I', "I", "no effect"},
        {48, "markmsg", 'I', "Ii", "no effect"},
        {49, "savemsgmap", 'I', "", "no effect"},
        {50, "putmsg", 'I', "SS", "no effect"},
        {51, "createmsg", 'I', "", "no effect"},
        {52, "sendmsg", 'I', "", "no effect"},
        {53, "msgid", 'I', "", "works"},
        {54, "msgmember", 'I', "Si", "no effect"},
        {55, "delmsg", 'I', "I", "no effect"},
        {56, "putmsgflag", 'I', "SI", "no effect"},
        {57, "getmsgflag", 'I', "IS", "no effect"},
        {58, "setmareasize", 'I', "I", "no effect"},
        {59, "gotofarea", 'I', "SS", "no effect"},
        {60, "filelist", 'I', "sss", "no effect"},
        {61, "typefile", 'I', "S", "no effect"},
        {62, "fileinfo", 'I', "SS", "no effect"},
        {63, "fileflag", 'S', "S", "no effect"},
        {64, "dszfield", 'S', "SIS", "no effect"},
        {65, "splitpath", 'S', "SS", "works"},
        {66, "clrftags", 'I', "", "works"},
        {67, "getftag", 'S', "I", "works"},
        {68, "newfiles", 'I', "I", "no effect"},
        {69, "getffield", 'S', "SS", "no effect"},
        {70, "setffield", 'S', "SSS", "no effect"},
        {71, "fkill", 'I', "Si", "no effect"},
        {72, "fmove", 'I', "SS", "no effect"},
        {73, "fdelete", 'I', "S", "no effect"},
        {74, "frename", 'I', "SS", "no effect"},
        {75, "ffindfirst", 'S', "Ss", "no effect"},
        {76, "ffindnext", 'S', "", "no effect"},
        {77, "nowtime", 'I', "", "works"},
        {78, "time2str", 'S', "I", "works"},
        {79, "str2time", 'I', "S", "works"},
        {80, "timepart", 'I', "IS", "works"},
        {81, "setsysvar", 'I', "SI", "no effect"},
        {82, "bye", 'I', "", "no effect"},
        {83, "errno", 'I', "-", "works"},
        {84, "sys_local", 'I', "-", "works"},
        {85, "sys_comport", 'I', "-", "works"},
        {86, "sys_comhandle", 'I', "-", "works"},
        {87, "sys_timeleft", 'I', "-", "works"},
        {88, "sys_version", 'S', "-", "works"},
        {89, "zel_version", 'S', "-", "works"},
        {90, "sys_safemode", 'I', "-", "works"},
};

const char* SafeWord(BiSafe s)
{
    switch (s) {
    case BI_SAFE_WORKS: return "works";
    case BI_SAFE_NONE: return "no effect";
    case BI_SAFE_CONFINED: return "confined";
    case BI_SAFE_CAPPED: return "capped";
    case BI_SAFE_READS: return "reads only";
    }
    return "?";
}

TEST(Registry, EveryRowMatchesTheFunctionTable)
{
    std::set<int> listed;
    for (const Expected& e : kTable) {
        listed.insert(e.id);
        const BiRow* r = bi_RowById(e.id);
        ASSERT_NE(r, nullptr) << e.name;
        EXPECT_STREQ(r->name, e.name);
        EXPECT_EQ(r->id, e.id) << e.name;
        EXPECT_EQ(r->result, e.result) << e.name;
        EXPECT_STREQ(r->format, e.format) << e.name;
        EXPECT_STREQ(SafeWord(r->safe), e.safe) << e.name;
        EXPECT_NE(r->handler, nullptr) << e.name;
    }
    /* Nothing beyond the table: the gaps (23, 37, 44) and the ends stay empty. */
    for (int id = -1; id <= BI_MAX_ID + 1; id++) {
        if (!listed.count(id)) {
            EXPECT_EQ(bi_RowById(id), nullptr) << id;
        }
    }
}

TEST(Registry, EveryRowIsRegisteredWithTheInterpreter)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(bi_Open(), 0);
    testing::internal::GetCapturedStdout();
    for (const Expected& e : kTable) {
        /* A variable reads through the dispatcher; a function only has to be there. */
        bool variable = strcmp(e.format, "-") == 0;
        std::string text = std::string(variable ? "return " : "return type(") + e.name +
                           (variable ? " ~= nil" : ") == 'function'") + " and 1 or 0";
        const char* line = text.c_str();
        ASSERT_EQ(zelRunText(bi_Instance(), &line, 1, nullptr), ZEL_OK) << text;
        int32_t found = -1;
        ZelTag t[] = {{ZEL_TAG_TEXT_RESULT, (intptr_t)&found}, {ZEL_TAG_END, 0}};
        zelSend(bi_Instance(), t);
        EXPECT_EQ(found, 1) << e.name;
    }
    bi_Close();
}

}  // namespace
