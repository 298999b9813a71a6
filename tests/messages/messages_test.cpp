// The message tables of the libraries: each text is the one the system
// sends, and each entry is named by a call site of its own library.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/messages.h"
#include "decoder/messages.h"
#include "encoder/messages.h"
#include "plugin_decoder/messages.h"
#include "plugin_encoder/messages.h"
#include "psycho/messages.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Given to a library's message list macro, this turns each entry into a pair such as
// {"kCannotFind", "..."}, with the enumerator's name as a string. The trailing comma lets the
// pairs follow one another inside the map's braces.
#define MPEG_MESSAGE_ENTRY(name, text) {#name, text},

// One library's messages in two versions: `entries` is expanded from the library's own header,
// while `texts` is written out by hand in this test, so an edit to the header shows up as a
// difference.
struct Table {
  const char* folder;                          // the library's folder in the source tree
  // Used both to build the qualified name searched for in the sources and as the suffix of the
  // test's name.
  const char* enum_name;                       // its message enum
  std::map<std::string, std::string> entries;  // name -> text, from the table
  std::map<std::string, std::string> texts;    // name -> the text the system sends
};

// A message added to a library must be added to `texts` here as well, with its conversion
// specifiers and line ends exactly as in the header.
std::vector<Table> Tables() {
  return {
      {"common",
       "CommonMessage",
       {MPEG_COMMON_MESSAGES(MPEG_MESSAGE_ENTRY)},
       {{"kAllocationTable", "Please check bit allocation table %s\n"},
        {"kTooManyBits", "Cannot read or write more than %d bits at a time.\n"},
        {"kCannotCreate", "Could not create \"%s\".\n"},
        {"kCannotFind", "Could not find \"%s\".\n"},
        {"kCannotAllocate", "Unable to allocate %s\n"},
        {"kJointStereoBound", "js_bound bad layer/modext (%d/%d)\n"}}},
      {"decoder",
       "DecoderMessage",
       {MPEG_DECODER_MESSAGES(MPEG_MESSAGE_ENTRY)},
       {{"kSynthesisWindow", "Please check synthesis window table 'dewindow'\n"},
        {"kSynthesisWindowIndex", "Check index in synthesis window table\n"}}},
      {"encoder",
       "EncoderMessage",
       {MPEG_ENCODER_MESSAGES(MPEG_MESSAGE_ENTRY)},
       {{"kAnalysisWindow", "Please check analysis window table 'enwindow'\n"},
        {"kAnalysisWindowIndex", "Check index in analysis window table\n"},
        {"kNotScaled", "Not scaled properly %d %d %d %d\n"}}},
      {"psycho",
       "PsychoMessage",
       {MPEG_PSYCHO_MESSAGES(MPEG_MESSAGE_ENTRY)},
       {{"kFactorLimit", "permute:: product of square free factors exceeds allowed limit\n"},
        {"kThresholdTableNumber", "absthr table: Not valid table number\n"},
        {"kCheckTable", "Please check %s table\n"},
        {"kThresholdTableError", "error in absthr table %s"},
        {"kSamplingFrequency", "error, invalid sampling frequency: %d Hz\n"},
        {"kLayerThree", "layer 3 is not currently supported\n"},
        {"kCodingLayer", "error, invalid MPEG/audio coding layer: %d\n"},
        {"kBoundaryTable", "Please check %s boundary table\n"},
        {"kBandTable", "Please check frequency and cband table %s\n"},
        {"kBoundaryIndex", "Please check index %d in cbound table %s\n"},
        {"kBandIndex", "Please check index %d in freq-cb table %s\n"}}},
      {"plugin_encoder",
       "SubencMessage",
       {MPEG_SUBENC_MESSAGES(MPEG_MESSAGE_ENTRY)},
       {{"kFrameLength", " (prog fail) Sent %ld bits = %ld slots plus %ld\n"},
        {"kCannotOpenData", "Could not open %s!\n"}}},
      {"plugin_decoder",
       "SubdecMessage",
       {MPEG_SUBDEC_MESSAGES(MPEG_MESSAGE_ENTRY)},
       {{"kNotRegularFile", "\"%s\" is not a regular file.\n"}}},
  };
}

class MessageTable : public ::testing::TestWithParam<Table> {};

TEST_P(MessageTable, HoldsTheTextsTheSystemSends) {
  // Map equality compares names and texts together, so a missing, extra, renamed or reworded entry
  // fails; the order of the entries does not matter.
  EXPECT_EQ(GetParam().entries, GetParam().texts);
}

// Every entry is named by a source file of the library (the table's own
// header aside), as Enum::kName.
TEST_P(MessageTable, EveryEntryIsUsed) {
  const Table& table = GetParam();
  // All sources are joined into one string first, because an entry may be used in any one of them.
  std::string sources;
  const fs::path folder = fs::path(MPEG_SOURCE_DIR) / table.folder;
  // The iterator does not descend into subfolders, so only files directly in the library's folder
  // count.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path& path = entry.path();
    // The table's header has to be left out: it defines the names and is no evidence that a
    // message is sent.
    if ((path.extension() != ".cpp" && path.extension() != ".h") || path.filename() == "messages.h")
      continue;
    sources += test_support::ReadFileText(entry.path().string());
  }
  // A folder without sources stops here with its name, instead of a separate failure for each
  // entry.
  ASSERT_FALSE(sources.empty()) << folder;
  for (const auto& [name, text] : table.entries) {
    // The search is for the qualified name as written in code, for example
    // CommonMessage::kCannotFind, so a call site that leaves out the enum's name does not count.
    EXPECT_NE(sources.find(std::string(table.enum_name) + "::" + name), std::string::npos)
        << name << " of " << table.folder << " is not used";
  }
}

// No source file of a library writes one of its table's texts out again.
TEST_P(MessageTable, NoCallSiteWritesItsTextInline) {
  const Table& table = GetParam();
  const fs::path folder = fs::path(MPEG_SOURCE_DIR) / table.folder;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Headers are skipped, since messages.h holds these very literals and would always match.
    if (entry.path().extension() != ".cpp") continue;
    const std::string source = test_support::ReadFileText(entry.path().string());
    for (const auto& [name, text] : table.entries) {
      // The text as it stands in a C++ literal: quotes and line ends escaped.
      std::string literal;
      // The table holds real newlines and quotes, while a source file holds their escapes. A text
      // ending in "%s". and a newline becomes \"%s\".\n with backslashes before the search. A text
      // with another escaped character, such as a tab or a backslash, would need a further case
      // here.
      for (char c : text) {
        if (c == '\n')
          literal += "\\n";
        else if (c == '"')
          literal += "\\\"";
        else
          literal += c;
      }
      // The enclosing quotes make this match a whole literal only; a text that is just part of a
      // longer literal is not reported.
      EXPECT_EQ(source.find("\"" + literal + "\""), std::string::npos)
          << entry.path().filename() << " writes the text of " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, MessageTable, ::testing::ValuesIn(Tables()),
                         [](const auto& param_info) {
                           // Enum names contain only letters and differ between libraries, as
                           // GoogleTest requires of test names.
                           return std::string(param_info.param.enum_name);
                         });

}  // namespace
