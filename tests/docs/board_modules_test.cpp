/* The guides against the stock board: the modules a sysop may replace with mods/<name>.lua,
 * as docs/sysop.md and docs/developer.md name them, are the modules main.lua loads with
 * use(name), each a file of bbs/board/lib/. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* The `names` in code spans of the text between two marks, outside parentheses. */
std::set<std::string> Named(const std::string& doc, const std::string& from, const std::string& to)
{
    size_t a = doc.find(from);
    size_t b = a == std::string::npos ? a : doc.find(to, a + from.size());
    EXPECT_NE(b, std::string::npos) << "no list between '" << from << "' and '" << to << "'";
    if (b == std::string::npos)
        return {};
    std::string span = doc.substr(a + from.size(), b - a - from.size()), plain;
    int depth = 0;
    for (char c : span) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (depth == 0 && c != ')')
            plain += c;
    }
    std::set<std::string> names;
    static const std::regex code("`([a-z_]+)`");
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), code); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

} // namespace

TEST(BoardModules, TheGuidesNameTheModulesMainLuaLoads)
{
    std::string main = Read(BOARD_DIR "/main.lua");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(main, m, std::regex(R"(for _, name in ipairs\(\{([^}]*)\}\) do\s*use\(name\))")));
    std::set<std::string> loaded;
    std::string list = m[1].str();
    static const std::regex quoted("\"([a-z_]+)\"");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
        loaded.insert((*it)[1].str());
        EXPECT_TRUE(std::filesystem::exists(BOARD_DIR "/lib/" + (*it)[1].str() + ".lua")) << (*it)[1].str();
    }
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(Named(Read(SYSOP_MD), "runs in place of the stock\nboard's `lib/<name>.lua` (", "from the next call on"),
              loaded);
    EXPECT_EQ(Named(Read(DEVELOPER_MD), "`mods/<name>.lua` wins): ", "; `settings`"), loaded);
}
