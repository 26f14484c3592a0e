/* The texts the board ships for callers to read: the stock texts (welcome screen, first
 * message) and the sample file area's text files. Each line fits an 80-column screen as it
 * is shown (colour names take no room, @BOARD@ is the sample board's name): a line of 80 or
 * more breaks in the middle of a word, or leaves an empty row below it. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

TEST(BoardTexts, EveryLineFitsAnEightyColumnScreen)
{
    const std::regex colour("\\{[a-z]+\\}"), board("@BOARD@");
    int files = 0;
    for (const char* dir : {"/board/text", "/skel/files/general"}) {
        for (const auto& e : fs::directory_iterator(std::string(BBS_DIR) + dir)) {
            std::string name = e.path().filename().string();
            if (name == "files.lst")
                continue; /* the list's lines are fields, shown in columns */
            std::ifstream in(e.path());
            ASSERT_TRUE(in) << e.path();
            files++;
            std::string line;
            for (int no = 1; std::getline(in, line); no++) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::string shown = std::regex_replace(std::regex_replace(line, colour, ""), board,
                                                       "The Tandemoor Sample Board");
                EXPECT_LT(shown.size(), 80u) << name << ":" << no << ": " << shown;
            }
        }
    }
    EXPECT_GE(files, 4);
}
