/* A small model of an ANSI terminal, enough to read what a caller's screen shows: cursor
 * position, home, clear screen, clear to end of line, single steps, CR, LF (scrolling at the
 * bottom), backspace and printable bytes. The cursor stops at the last column (no autowrap),
 * so a line written too long shows as a wrong last column rather than shifted rows. */
#pragma once

#include <string>
#include <string_view>
#include <vector>

class VtScreen {
public:
    VtScreen(int rows = 25, int cols = 80);

    void feed(std::string_view bytes);
    /* Feeds what was added to a growing stream since the last call. */
    void follow(const std::string& stream);

    /* Row r without trailing spaces. */
    std::string row(int r) const;
    std::vector<std::string> rows(int from, int count) const;
    int curRow() const { return row_; }
    int curCol() const { return col_; }
    int scrolled() const { return scrolled_; }

private:
    void put(unsigned char c);
    void lineFeed();
    void csi(const std::string& params, char final);

    int rows_, cols_;
    std::vector<std::string> cells_;
    int row_ = 0, col_ = 0;
    int scrolled_ = 0;
    size_t followed_ = 0;
    enum { Text, Esc, Csi } state_ = Text;
    std::string params_;
};
