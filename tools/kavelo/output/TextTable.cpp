/*
 * Lays out the rows in two passes: first the widest cell of each column over all rows, then each
 * row padded to those widths.
 */
#include "output/TextTable.h"

#include <algorithm>

namespace kavelo {

std::string TextTable::render() const
{
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows_) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell of a row gets no padding, so lines carry no trailing spaces.
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace kavelo
