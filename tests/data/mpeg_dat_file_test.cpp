// MPEG.DAT as a file: the container rules its readers depend on, the
// checked-in manifest, and regeneration by tools/make_mpeg_dat.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/data_test_util.h"
#include "support/test_support.h"

namespace {

using data_test::DataFile;
using test_support::ReadFileText;
using data_test::RepoPath;
using data_test::SplitLines;

// Position counts as well as name: one test compares this list with the file's headers in order,
// and the manifest test takes its section count from the list.
const std::vector<std::string> kSectionOrder = {
    "alloc_0", "alloc_1", "alloc_2", "alloc_3", "enwindow", "dewindow", "absthr_0",
    "absthr_1", "absthr_2", "1cb0",    "1th0",    "1cb1",    "1th1",     "1cb2",
    "1th2",     "2cb0",    "2th0",    "2cb1",    "2th1",    "2cb2",     "2th2"};

struct Section {
  std::string name;
  std::vector<std::string> lines;
};

// Sections as the container defines them: a header "[name]" and the lines
// up to the next line that begins with "[".
std::vector<Section> SplitSections(const std::vector<std::string>& lines) {
  // Lines ahead of the first header belong to no section and are dropped. A header followed
  // directly by another header gives a section with no lines.
  std::vector<Section> sections;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      // The name starts at column 1, so its length is close - 1: in "[1cb0]" the bracket is at 5
      // and four characters are taken. Without a closing bracket the rest of the line is the name.
      sections.push_back({line.substr(1, close == std::string::npos ? std::string::npos : close - 1), {}});
    } else if (!sections.empty()) {
      sections.back().lines.push_back(line);
    }
  }
  return sections;
}

TEST(MpegDatFile, LineEndsAndLineLengthsSuitTheReaders) {
  const std::string text = ReadFileText(DataFile());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos) << "LF line ends only";
  EXPECT_EQ(text.back(), '\n');
  int number = 0;
  for (const std::string& line : SplitLines(text)) {
    ++number;
    // An 80-byte line buffer takes 79 characters.
    EXPECT_LE(line.size(), 79u) << "line " << number;
    // Reading bytes as unsigned keeps values from 128 up positive, so the message shows the byte's
    // real value. Tabs fail here too, being below 32.
    for (unsigned char ch : line) {
      ASSERT_TRUE(ch >= 32 && ch < 127) << "line " << number << " has byte " << int(ch);
    }
  }
}

TEST(MpegDatFile, HoldsExactlyTheTwentyOneSectionsThenEnd) {
  const std::vector<std::string> lines = SplitLines(ReadFileText(DataFile()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[end]");
  std::vector<std::string> headers;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Columns 2-5 "end]" stop the index scan: only the last line may have it.
    if (line.size() >= 5 && line.compare(1, 4, "end]") == 0) {
      // The test above ignores the first character, so a line such as "1end]" would count as a
      // terminator just as "[end]" does.
      EXPECT_EQ(i, lines.size() - 1) << "early terminator at line " << i + 1;
    }
    // "[end]" is left out because kSectionOrder does not list it. A missing, repeated or misplaced
    // section then shows up in the single vector comparison below.
    if (!line.empty() && line[0] == '[' && line != "[end]") headers.push_back(line);
  }
  std::vector<std::string> expected;
  for (const std::string& name : kSectionOrder) expected.push_back("[" + name + "]");
  EXPECT_EQ(headers, expected);
  for (const std::string& name : kSectionOrder) EXPECT_LE(name.size(), 8u);
}

// One "section" record of the manifest: the name, the number of lines after the header, and the
// CRC-32 of those lines.
struct ManifestEntry {
  std::string name;
  size_t lines = 0;
  uint32_t crc = 0;
};

TEST(MpegDatFile, MatchesItsManifest) {
  const std::string text = ReadFileText(DataFile());
  const std::vector<std::string> manifest = SplitLines(ReadFileText(RepoPath("data/MPEG.DAT.manifest")));
  // The whole-file checks run only inside the "file" branch, so a manifest without that record
  // would skip them unnoticed but for this flag.
  bool file_line_seen = false;
  std::vector<ManifestEntry> entries;
  for (const std::string& line : manifest) {
    if (line.empty() || line[0] == '#') continue;
    // The %15s conversions below leave room for the terminator in these 16-byte buffers.
    char kind[16] = {}, name[16] = {};
    unsigned long a = 0, b = 0, c = 0;
    // A "file" line cut short, such as "file MPEG.DAT 100 20", fails here but still fills four
    // fields of the second pattern; the comparison of kind with "section" is what rejects it.
    if (std::sscanf(line.c_str(), "file %15s %lu %lu %lx", name, &a, &b, &c) == 4) {
      file_line_seen = true;
      EXPECT_STREQ(name, "MPEG.DAT");
      EXPECT_EQ(text.size(), a);
      EXPECT_EQ(SplitLines(text).size(), b);
      EXPECT_EQ(data_test::Crc32(text), c);
    } else if (std::sscanf(line.c_str(), "%15s %15s %lu %lx", kind, name, &a, &c) == 4 &&
               std::string(kind) == "section") {
      entries.push_back({name, a, static_cast<uint32_t>(c)});
    } else {
      ADD_FAILURE() << "unreadable manifest line: " << line;
    }
  }
  EXPECT_TRUE(file_line_seen);

  const std::vector<Section> sections = SplitSections(SplitLines(text));
  // The "[end]" header closes the last section and has no lines.
  ASSERT_EQ(sections.size(), kSectionOrder.size() + 1);
  // Both counts are asserted, not just expected, because the loop indexes the two vectors with the
  // same i.
  ASSERT_EQ(entries.size(), kSectionOrder.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(sections[i].name, entries[i].name);
    EXPECT_EQ(sections[i].lines.size(), entries[i].lines);
    std::string body;
    // SplitLines took the line ends off; they are put back so that the checksum covers the
    // section's bytes as stored, header excluded.
    for (const std::string& line : sections[i].lines) body += line + "\n";
    EXPECT_EQ(data_test::Crc32(body), entries[i].crc);
  }
}

TEST(MpegDatFile, GeneratorReproducesItByteForByte) {
  test_support::TempDir dir;
  const std::string out = dir.file("MPEG.DAT");
  const std::string manifest = dir.file("MPEG.DAT.manifest");
  const std::string command = "python3 '" + RepoPath("tools/make_mpeg_dat.py") + "' --out '" + out +
                              "' --manifest '" + manifest + "'";
  // Output goes to the temporary directory, so the checked-in files stay as they are. A failed run
  // ends the test, since there would be nothing to compare.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(ReadFileText(out) == ReadFileText(DataFile())) << "data/MPEG.DAT is not the generator's output";
  EXPECT_TRUE(ReadFileText(manifest) == ReadFileText(RepoPath("data/MPEG.DAT.manifest")))
      << "data/MPEG.DAT.manifest is not the generator's output";
}

TEST(MpegDatFile, GeneratorRefusesDamagedTablesAndWritesNothing) {
  test_support::TempDir dir;
  // A copy of the tables whose class table lost its last row.
  const std::string tables = dir.file("tables");
  const std::string copy = "cp -r '" + RepoPath("data/tables") + "' '" + tables + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  std::string classes = ReadFileText(tables + "/quant_classes.tsv");
  // The search starts before the final line end and finds the one ending the row before: in
  // "a\nb\n" it finds index 1, and erasing from 2 leaves "a\n". The shortened table is still
  // well-formed text, only one row short.
  classes.erase(classes.rfind('\n', classes.size() - 2) + 1);
  test_support::WriteFileText(tables + "/quant_classes.tsv", classes);

  const std::string out = dir.file("MPEG.DAT");
  const std::string command = "python3 '" + RepoPath("tools/make_mpeg_dat.py") + "' --tables '" + tables +
                              "' --out '" + out + "' --manifest '" + dir.file("m") + "' 2>/dev/null";
  int status = std::system(command.c_str());
  EXPECT_NE(status, 0);
  EXPECT_FALSE(std::ifstream(out).good()) << "no file may be written from damaged tables";
}

}  // namespace
