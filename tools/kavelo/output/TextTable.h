// Rows of text in aligned columns, for the text answers.
#pragma once

#include <string>
#include <vector>

namespace kavelo {

class TextTable {
public:
    explicit TextTable(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void addRow(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    // The header and every row, columns two spaces apart, each line ended.
    std::string render() const;

private:
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace kavelo
