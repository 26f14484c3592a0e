/* The guides against the tree: the modules a sysop may replace with mods/<name>.lua, as
 * docs/sysop.md and docs/developer.md name them, are the modules main.lua loads with
 * use(name), each a file of bbs/board/lib/; and the script a shown command starts the host on
 * (`cd <folder>`, then `tandemoor -handle 3 <script>`) is there. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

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
        EXPECT_TRUE(fs::exists(BOARD_DIR "/lib/" + (*it)[1].str() + ".lua")) << (*it)[1].str();
    }
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(Named(Read(SYSOP_MD), "runs in place of the stock\nboard's `lib/<name>.lua` (", "from the next call on"),
              loaded);
    EXPECT_EQ(Named(Read(DEVELOPER_MD), "`mods/<name>.lua` wins): ", "; `settings`"), loaded);
}

/* Every "cd <folder>" block of the guide whose command starts the host: the script it names,
 * from that folder, is a file of the tree (a folder `make run` makes need not be there). */
TEST(GuideCommands, TheHostsScriptIsThere)
{
    const std::string root = fs::path(BOARD_DIR).parent_path().parent_path().string();
    int checked = 0;
    for (const char* guide : {README_MD, OPERATOR_MD}) {
        std::string text = Read(guide);
        static const std::regex block(R"(\n    cd ([^\n]+)\n((?:    [^\n]*\n)+))");
        static const std::regex handle(R"(tandemoor -handle 3 ([^ ',]+))");
        for (auto b = std::sregex_iterator(text.begin(), text.end(), block); b != std::sregex_iterator(); ++b) {
            std::string folder = (*b)[1].str(), body = (*b)[2].str();
            for (auto h = std::sregex_iterator(body.begin(), body.end(), handle); h != std::sregex_iterator(); ++h) {
                fs::path script = (fs::path(root) / folder / (*h)[1].str()).lexically_normal();
                EXPECT_TRUE(fs::is_regular_file(script)) << guide << ": cd " << folder << ", then " << (*h)[0].str();
                checked++;
            }
        }
    }
    EXPECT_GE(checked, 3);
}
