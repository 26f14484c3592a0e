/* docs/scripting.md against the registry: every built-in is in the reference, and the
 * reference documents no built-in the host does not have.
 *
 * How the reference marks a built-in: a function where its call form stands in a bold code
 * span, **`name(arguments)`** (wherever in a paragraph, once or more); a variable as a row of
 * the table under the heading "Built-in variables", its name as the first cell in code. Every
 * bold code span is such a call form, so a misspelt name cannot hide as emphasis; HTML comments
 * are not part of the reference. */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/zelmain.h"

namespace {

/* The reference's text with fenced code blocks blanked out (their lines stay, empty). */
std::string ReadReference()
{
    std::ifstream in(SCRIPTING_MD);
    EXPECT_TRUE(in) << "cannot read " << SCRIPTING_MD;
    std::string text, line;
    bool fenced = false;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        bool fence = start != std::string::npos &&
                     (line.compare(start, 3, "```") == 0 || line.compare(start, 3, "~~~") == 0);
        if (fence)
            fenced = !fenced;
        text += (fence || fenced ? "" : line) + "\n";
    }
    return text;
}

struct Documented {
    std::set<std::string> functions;
    std::set<std::string> variables;
    std::set<std::string> notCallForms; /* bold code spans that are no call form */
};

Documented ParseReference(const std::string& markdown)
{
    Documented d;
    /* An HTML comment is not shown, so what it holds is not documented. */
    static const std::regex comment(R"(<!--[^]*?-->)");
    const std::string text = std::regex_replace(markdown, comment, "");
    /* Bold with ** or __, blanks allowed inside the span, a span may run over a line end. */
    static const std::regex bold(R"((\*\*|__)`\s*([^`]*?)\s*`\1)");
    static const std::regex call(R"(^([A-Za-z_][A-Za-z0-9_]*)\s*\([^]*\)$)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), bold);
         it != std::sregex_iterator(); ++it) {
        std::string span = (*it)[2].str();
        std::smatch m;
        if (std::regex_match(span, m, call))
            d.functions.insert(m[1].str());
        else
            d.notCallForms.insert(span);
    }

    static const std::regex heading(R"(^#{1,6}\s+(.*?)\s*#*\s*$)");
    static const std::regex row(R"(^\s*\|\s*`\s*([^`]*?)\s*`\s*\|)");
    std::istringstream lines(text);
    std::string line;
    bool inVariables = false;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            std::string title = m[1].str();
            for (char& ch : title)
                ch = (char)tolower((unsigned char)ch);
            inVariables = title == "built-in variables";
        } else if (inVariables && std::regex_search(line, m, row)) {
            d.variables.insert(m[1].str());
        }
    }
    return d;
}

std::string Join(const std::set<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

/* The parser on small texts: the marks it must find and the ones it must leave alone. */
TEST(Reference, ParserFindsTheMarksOfBuiltIns)
{
    Documented d = ParseReference(
        "**`getmsg(n, part [, slot])`** → a part. **`fdelete(file)`** and **` frename (old,\n"
        "new)`** → 0. __`bye()`__ ends. `getkey()` in plain code is a mention, **bold** and\n"
        "**`nowtime`** are not call forms. <!-- **`random()`** is\n"
        "hidden --> here.\n"
        "\n"
        "## Built-in Variables\n"
        "| variable | value |\n"
        "|---|---|\n"
        "| `errno` | the error value |\n"
        "|`sys_local`| 1 in local mode |\n"
        "## Output\n"
        "| `printf` | not a variable: another section |\n");
    EXPECT_EQ(d.functions, (std::set<std::string>{"bye", "fdelete", "frename", "getmsg"}));
    EXPECT_EQ(d.variables, (std::set<std::string>{"errno", "sys_local"}));
    EXPECT_EQ(d.notCallForms, (std::set<std::string>{"nowtime"}));
}

TEST(Reference, DocumentsExactlyTheRegisteredBuiltIns)
{
    std::map<std::string, bool> registered; /* name -> is a variable */
    for (const BiRows* f : bi_Families())
        for (size_t i = 0; i < f->count; i++)
            registered[f->rows[i].name] = strcmp(f->rows[i].format, "-") == 0;

    Documented d = ParseReference(ReadReference());
    std::set<std::string> missing, unknown, wrongKind;
    for (const auto& [name, variable] : registered)
        if (!(variable ? d.variables : d.functions).count(name))
            missing.insert(name);
    for (bool variables : {false, true})
        for (const std::string& name : variables ? d.variables : d.functions) {
            auto r = registered.find(name);
            if (r == registered.end())
                unknown.insert(name);
            else if (r->second != variables)
                wrongKind.insert(name);
        }

    EXPECT_TRUE(missing.empty()) << "registered but not in docs/scripting.md: " << Join(missing);
    EXPECT_TRUE(unknown.empty()) << "in docs/scripting.md but not registered: " << Join(unknown);
    EXPECT_TRUE(wrongKind.empty())
        << "documented as a function where the host has a variable, or the other way round: "
        << Join(wrongKind);
    EXPECT_TRUE(d.notCallForms.empty())
        << "bold code spans that are no call form name(...): " << Join(d.notCallForms);
}

}  // namespace
