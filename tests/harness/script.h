/* Scripts run by the built tandemoor in local mode, for the tests of the built-in families.
 *
 * The script body gets a prelude: out(...) prints "=" and its values separated by blanks
 * (nil shows as "nil"), so a test reads results from the lines that start with "="; n(...)
 * counts the values a call handed back, so "hands back nothing" shows as 0. Header only: the
 * test programs know where the built tandemoor is (TANDEMOOR_BIN), the harness does not. */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

struct ScriptRun {
    int code;
    std::string out;                /* standard output after the banner and version lines */
    std::vector<std::string> lines; /* what out() printed, without the "=" */
    std::string err;
};

/* Writes body (with the prelude) to dir/name and runs it there; input is the console's. */
inline ScriptRun RunScript(const TempDir& dir, const std::string& body, std::string_view input = {},
                           const std::string& name = "s.lua");

/* The text between the first "<<\n" and the next ">>\n" of out (what a script printed between
 * print('<<') and print('>>')); "?" when the markers are missing. Sections: every such text,
 * in order. */
inline std::string Between(const std::string& out);
inline std::vector<std::string> Sections(const std::string& out);

inline const char* const kScriptPrelude =
    "local function out(...)\n"
    "  local t = table.pack(...)\n"
    "  for i = 1, t.n do t[i] = tostring(t[i]) end\n"
    "  print('=' .. table.concat(t, ' '))\n"
    "end\n"
    "local function n(...) return select('#', ...) end\n";

inline ScriptRun RunScript(const TempDir& dir, const std::string& body, std::string_view input,
                           const std::string& name)
{
    dir.write(name, std::string(kScriptPrelude) + body);
    RunResult r = RunProgram(TANDEMOOR_BIN, {name}, input, dir.path(), 60000);
    ScriptRun s{r.code, r.out, {}, r.err};
    /* The banner and the interpreter's version come first. */
    for (int i = 0; i < 2; i++) {
        size_t lf = s.out.find('\n');
        s.out.erase(0, lf == std::string::npos ? s.out.size() : lf + 1);
    }
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos)
            end = r.out.size();
        if (end > pos && r.out[pos] == '=')
            s.lines.push_back(r.out.substr(pos + 1, end - pos - 1));
        pos = end + 1;
    }
    return s;
}

inline std::string Between(const std::string& out)
{
    size_t a = out.find("<<\n");
    size_t b = a == std::string::npos ? a : out.find(">>\n", a + 3);
    if (b == std::string::npos)
        return "?";
    return out.substr(a + 3, b - a - 3);
}

inline std::vector<std::string> Sections(const std::string& out)
{
    std::vector<std::string> all;
    for (size_t from = 0;;) {
        size_t a = out.find("<<\n", from);
        size_t b = a == std::string::npos ? a : out.find(">>\n", a + 3);
        if (b == std::string::npos)
            return all;
        all.push_back(out.substr(a + 3, b - a - 3));
        from = b + 3;
    }
}
