// Rows printed as an aligned table for people or as tab-separated lines for programs.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qb::cli {

enum class TableForm {
  Aligned,        // columns padded to their display width, names first
  Tsv,            // tab-separated, without the names
  TsvWithHeader,  // tab-separated, the names as the first line
};

// Terminal columns of UTF-8 text (wcwidth): East Asian wide letters and
// emoji take two, combining marks none.
std::size_t displayWidth(const std::string& text);

// rows[0] holds the column names; the columns in rightAligned are padded on
// the left. Lines go to standard output.
void printTable(const std::vector<std::vector<std::string>>& rows, TableForm form,
                const std::set<std::size_t>& rightAligned);
// The same for `count` rows after the names that `rowAt` makes when they are
// printed (twice each for an aligned table): a long listing is never held
// as text.
void printTable(const std::vector<std::string>& names, std::size_t count,
                const std::function<std::vector<std::string>(std::size_t)>& rowAt, TableForm form,
                const std::set<std::size_t>& rightAligned);

}  // namespace qb::cli
