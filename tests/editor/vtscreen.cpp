/* Terminal model for the editor tests (see vtscreen.h). */
#include "vtscreen.h"

#include <algorithm>
#include <cstdlib>

// Turns a byte stream into a grid of cells that a test can read back. feed() runs the bytes
// through a three-state parser whose state and collected parameters stay between calls, so a
// sequence split over two calls still works. Cursor moves are kept inside the grid, which is what
// lets put() and the erase code index cells_ without a check of their own.
VtScreen::VtScreen(int rows, int cols) : rows_(rows), cols_(cols), cells_(rows, std::string(cols, ' ')) {}

void VtScreen::follow(const std::string& stream)
{
    // The caller passes the whole output so far, not just the new piece, because followed_ is an
    // offset into it. A shorter stream feeds nothing and moves the offset back.
    if (followed_ < stream.size())
        feed(std::string_view(stream).substr(followed_));
    followed_ = stream.size();
}

void VtScreen::lineFeed()
{
    if (row_ + 1 < rows_) {
        row_++;
        return;
    }
    cells_.erase(cells_.begin());
    cells_.push_back(std::string(cols_, ' '));
    scrolled_++;
}

void VtScreen::put(unsigned char c)
{
    cells_[row_][col_] = (char)c;
    if (col_ + 1 < cols_)
        col_++;
}

// Parameters count from 0, and an empty or absent one gives the fallback: in "5;;7" index 0 is 5,
// index 1 the fallback and index 2 is 7.
static int vt_Param(const std::string& params, int index, int fallback)
{
    int k = 0;
    size_t start = 0;
    for (;;) {
        size_t end = params.find(';', start);
        std::string part = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (k == index)
            return part.empty() ? fallback : atoi(part.c_str());
        if (end == std::string::npos)
            return fallback;
        start = end + 1;
        k++;
    }
}

void VtScreen::csi(const std::string& params, char final)
{
    // A count of 0 moves one step, just like a missing one.
    int n = std::max(1, vt_Param(params, 0, 1));
    switch (final) {
    case 'H':
        row_ = std::clamp(vt_Param(params, 0, 1), 1, rows_) - 1;
        col_ = std::clamp(vt_Param(params, 1, 1), 1, cols_) - 1;
        break;
    case 'J':
        if (vt_Param(params, 0, 0) == 2)
            for (std::string& r : cells_)
                r.assign(cols_, ' ');
        break;
    case 'K':
        std::fill(cells_[row_].begin() + col_, cells_[row_].end(), ' ');
        break;
    case 'A': row_ = std::max(0, row_ - n); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + n); break;
    case 'C': col_ = std::min(cols_ - 1, col_ + n); break;
    case 'D': col_ = std::max(0, col_ - n); break;
    default: break;
    }
}

void VtScreen::feed(std::string_view bytes)
{
    for (unsigned char c : bytes) {
        switch (state_) {
        case Esc:
            if (c == '[') {
                state_ = Csi;
                params_.clear();
            } else {
                state_ = Text;
            }
            continue;
        case Csi:
            if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
                params_ += (char)c;
            } else {
                csi(params_, (char)c);
                state_ = Text;
            }
            continue;
        case Text:
            break;
        }
        if (c == 0x1B)
            state_ = Esc;
        else if (c == '\r')
            col_ = 0;
        else if (c == '\n')
            lineFeed();
        else if (c == '\b')
            col_ = std::max(0, col_ - 1);
        else if (c >= 32 && c != 127)
            put(c);
    }
}

std::string VtScreen::row(int r) const
{
    std::string s = cells_[r];
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string goes.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::vector<std::string> VtScreen::rows(int from, int count) const
{
    std::vector<std::string> out;
    for (int r = from; r < from + count && r < rows_; r++)
        out.push_back(row(r));
    return out;
}
