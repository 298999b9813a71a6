// The standard's tables as the tests keep them under data/tables/: tab-separated
// text with '#' comment lines and one line of column names.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Rows of a tab-separated table file, split into cells, without its comment
// lines, empty lines and its first (column-name) line.
std::vector<std::vector<std::string>> ReadTsvRows(const std::string& path);

}  // namespace test_support
