/*
 * Loads a tab-separated table into rows of string cells, line by line; a file that cannot be
 * opened gives no rows.
 */
#include "support/tsv.h"

#include <fstream>
#include <sstream>

namespace test_support {

std::vector<std::vector<std::string>> ReadTsvRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {  // column names
      header = false;
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream ss(line);
    // An empty cell between tabs is kept, but one after a final tab is not.
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace test_support
