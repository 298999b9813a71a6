/*
 * Compares the decoder's statistics with the checker's report and returns one line of text for
 * each number that differs, or an empty string when they agree. Totals come first, then the
 * findings by index, faults before notes.
 */
#include "support/stats_agreement.h"

#include <sstream>

namespace test_support {

std::string StatsDisagreement(const DecoderStats& stats, const frame_syntax::Report& report) {
  std::ostringstream out;
  auto same = [&](const char* what, int64_t decoder, int64_t checker) {
    if (decoder != checker) out << what << ": decoder " << decoder << ", checker " << checker << "\n";
  };
  same("frames", stats.frames_parsed, report.frames);
  same("CRC frames", stats.crc_frames, report.crc_frames);
  same("padded frames", stats.padded_frames, report.padded_frames);
  for (int m = 0; m < 4; ++m) same("frames of mode", stats.mode_frames[m], report.mode_frames[m]);
  // The decoder's fill figure is held against two of the checker's: the fill inside frames plus
  // the zeros after the last one.
  same("fill bytes", stats.fill_bytes, report.fill_bytes + report.trailing_zero_bytes);
  same("tag bytes", stats.tag_bytes, report.tag_bytes);
  // The findings stand in the same order in both.
  static_assert(frame_syntax::kFaultKinds == VELM_FAULT_FINDINGS);
  // Notes follow the faults directly, so finding i is note i - kFaultKinds.
  static_assert(frame_syntax::kFaultKinds + frame_syntax::kNoteKinds == VELM_FINDINGS);
  for (int i = 0; i < VELM_FINDINGS; ++i) {
    const frame_syntax::Tally& t = i < frame_syntax::kFaultKinds
                                       ? report.faults[i]
                                       : report.notes[i - frame_syntax::kFaultKinds];
    const std::string name = i < frame_syntax::kFaultKinds
                                 ? FaultName(static_cast<frame_syntax::Fault>(i))
                                 : NoteName(static_cast<frame_syntax::Note>(i - frame_syntax::kFaultKinds));
    const DecoderTally& d = stats.findings[i];
    same((name + " count").c_str(), d.count, t.count);
    // First places are compared only when both sides have the finding; otherwise the count line
    // already shows the difference.
    if (t.count != 0 && d.count != 0) {
      same((name + " first frame").c_str(), d.first_frame, t.first_frame);
      same((name + " first offset").c_str(), d.first_offset, t.first_offset);
    }
  }
  return out.str();
}

}  // namespace test_support
