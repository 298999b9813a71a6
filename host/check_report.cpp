/*
 * Turns the counts gathered while a stream was decoded into report text, a total line and an exit
 * status. Kinds of finding below VELM_FAULT_FINDINGS are faults and the rest are notes; padding
 * drift is one more note, computed here from frame sizes and absent from the table. FaultCount and
 * NoteCount feed the verdict, the total and the exit status, which keeps the three in agreement. A
 * stream with an error text counts as one fault, and its tallies are then left out of the report.
 * The streams are read and not changed.
 */
#include "host/check_report.h"

#include <cmath>
#include <cstdio>

namespace {

// The brief form also names findings in the per-frame list, where several may share a line.
struct FindingText {
  const char* text;    // the line's wording
  const char* brief;   // in a one-line report
  const char* unit;    // what is counted, singular
  const char* units;   // plural
};

// By VELM_FINDING_; faults first, then notes.
constexpr FindingText kFindings[VELM_FINDINGS] = {
    {"CRC failed (frames replaced)", "CRC failed", "frame", "frames"},
    {"damage passed over (junk, a cut-off frame)", "damage", "byte", "bytes"},
    {"frame cut off by the end of the data", "cut-off frame", "frame", "frames"},
    {"scale factor index 63 (there is no such scale factor)", "scale factor 63", "index",
     "indices"},
    {"allocation code that the table does not allow", "allocation code", "code", "codes"},
    {"sample code of all one bits", "all-ones sample code", "code", "codes"},
    {"grouped sample code at or above steps^3", "grouped code", "code", "codes"},
    {"fields run past the frame's length", "overrun", "frame", "frames"},
    {"header contradicts the stream (layer, rate or channels differ from the first frame)",
     "header change", "frame", "frames"},
    {"Layer III or MPEG-2 frame inside the stream", "foreign frame", "frame", "frames"},
    {"bitrate not allowed for the mode", "bitrate for the mode", "frame", "frames"},
    {"reserved emphasis", "reserved emphasis", "frame", "frames"},
    {"mode changes between frames", "mode changes", "change", "changes"},
    {"bitrate changes between frames (some decoders refuse them)", "bitrate changes", "change",
     "changes"},
    {"free format (some decoders refuse it)", "free format", "frame", "frames"},
};

// Indexed by the same mode code as mode_frames, so the order must match; code 3 is the one-channel
// mode.
constexpr const char* kModeNames[4] = {"stereo", "joint stereo", "dual channel", "single channel"};

std::string Number(int64_t n) { return std::to_string(static_cast<long long>(n)); }

std::string Counted(int64_t n, const char* unit, const char* units) {
  return Number(n) + " " + (n == 1 ? unit : units);
}

// Depends on the faults being numbered before the notes, so a new kind must be inserted on the
// proper side of the boundary.
bool IsFault(int kind) { return kind < VELM_FAULT_FINDINGS; }

const DecoderTally& TallyOf(const CheckedStream& s, int kind) { return s.stats.findings[kind]; }

// "joint stereo 20 frames, stereo 6 frames", the modes met in order of their codes.
std::string ModeFrames(const CheckedStream& s) {
  std::string text;
  for (int m = 0; m < 4; ++m) {
    if (s.stats.mode_frames[m] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(kModeNames[m]) + " " + Counted(s.stats.mode_frames[m], "frame", "frames");
  }
  return text;
}

// Each comparison adds 0 or 1, so this counts distinct modes and not frames.
int ModesMet(const CheckedStream& s) {
  int n = 0;
  for (int64_t frames : s.stats.mode_frames) n += frames != 0;
  return n;
}

// Gives counts per mode when modes are mixed and the bare name when there is one. With no frames
// counted it falls back on the channel count.
std::string ModeSummary(const CheckedStream& s) {
  if (ModesMet(s) > 1) return ModeFrames(s);
  for (int m = 0; m < 4; ++m)
    if (s.stats.mode_frames[m] != 0) return kModeNames[m];
  return s.channels == 1 ? kModeNames[3] : kModeNames[0];
}

// The wording of a finding's line, with what depends on the stream.
std::string FindingLine(const CheckedStream& s, int kind) {
  std::string text = kFindings[kind].text;
  if (kind == VELM_FINDING_BITRATE_MODE) {
    // False only if each parsed frame is single channel. With 10 frames parsed and 10 in mode 3
    // the line says "single channel"; with 9 it says "two-channel modes".
    const bool two = s.stats.mode_frames[3] != s.stats.frames_parsed;
    text = (CheckedKbps(s) > 0 ? std::to_string(CheckedKbps(s)) + " kbit/s" : std::string("bitrate")) +
           " is not allowed for Layer II in " + (two ? "two-channel modes" : "single channel") +
           " (some decoders refuse it)";
  } else if (kind == VELM_FINDING_MODE_CHANGE) {
    const auto& m = s.stats.mode_frames;
    // True for joint stereo frames alone or mixed with plain stereo, such as 20 joint and 6
    // stereo. One dual or single channel frame makes it false.
    const bool joint_only = m[2] == 0 && m[3] == 0 && m[1] != 0;
    text += std::string(" (") + ModeFrames(s) +
            (joint_only ? "; legal in joint stereo)" : "; only joint stereo may switch)");
  }
  const DecoderTally& t = TallyOf(s, kind);
  text += ": " + Counted(t.count, kFindings[kind].unit, kFindings[kind].units);
  // Damage lies between frames, so its byte position leads and the frame number just helps to
  // place it. Other findings belong to a frame and lead with that.
  if (kind == VELM_FINDING_DAMAGE_BYTES)
    text += ", first at byte " + Number(t.first_offset) + " (frame " + Number(t.first_frame) + ")";
  else
    text += ", first in frame " + Number(t.first_frame) + " at byte " + Number(t.first_offset);
  return text;
}

// Meant for streams that passed PaddingDrifts, as the result of PaddingDrift is not looked at
// here. The sign becomes "shorter" or "longer", and the size is printed without it.
std::string DriftLine(const CheckedStream& s) {
  double drift = 0.0;
  PaddingDrift(s, drift);
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%.0f", std::fabs(drift));
  return std::string("padding drifts from the nominal bitrate: the frames are ") + bytes +
         " bytes " + (drift < 0 ? "shorter" : "longer") + " than " +
         std::to_string(CheckedKbps(s)) + " kbit/s gives over the file (" +
         Counted(s.stats.nominal_frames, "frame", "frames") + ", " + Number(s.stats.padded_frames) +
         " padded)";
}

// Playing time comes from the decoded bytes at two bytes per sample: 176400 bytes of stereo at
// 44100 Hz give 1.000 s. An unknown rate or channel count gives zero instead of a division by
// zero.
std::string Seconds(const CheckedStream& s) {
  char text[32];
  const double seconds = s.rate_hz > 0 && s.channels > 0
                             ? static_cast<double>(s.decoded_bytes) / (2.0 * s.channels * s.rate_hz)
                             : 0.0;
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// The tags are bits that may be set together. The byte count in brackets covers them jointly and
// is not split by kind.
std::string Tags(const CheckedStream& s) {
  if (s.stats.tags == 0) return "none";
  std::string text;
  if (s.stats.tags & VELM_TAG_ID3V2) text += "ID3v2";
  if (s.stats.tags & VELM_TAG_APE) text += std::string(text.empty() ? "" : ", ") + "APE";
  if (s.stats.tags & VELM_TAG_ID3V1) text += std::string(text.empty() ? "" : ", ") + "ID3v1";
  return text + " (" + Counted(s.stats.tag_bytes, "byte", "bytes") + ")";
}

std::string Crc(const CheckedStream& s) {
  const int64_t frames = s.stats.frames_parsed, crc = s.stats.crc_frames;
  // Tested before the comparison with frames, so a stream without frames reads "no"; otherwise 0
  // == 0 would make it "yes".
  if (crc == 0) return "no";
  if (crc == frames) return "yes";
  return "in " + Number(crc) + " of " + Number(frames) + " frames";
}

// Only faults change the word. Two faults and a note give "FAULTS (2 faults, 1 note)", a note
// alone gives "ok (1 note)", and neither gives plain "ok".
std::string Verdict(const CheckedStream& s) {
  const int64_t faults = FaultCount(s), notes = NoteCount(s);
  std::string counts;
  if (faults > 0) counts = Counted(faults, "fault", "faults");
  if (notes > 0) counts += (counts.empty() ? "" : ", ") + Counted(notes, "note", "notes");
  const std::string word = faults > 0 ? "FAULTS" : "ok";
  return counts.empty() ? word : word + " (" + counts + ")";
}

std::string Summary(const CheckedStream& s) {
  const int kbps = CheckedKbps(s);
  std::string bitrate = kbps > 0 ? std::to_string(kbps) + " kbit/s" : "free format";
  // The option word holds a single bitrate, which cannot describe the whole stream once the
  // bitrate has changed.
  if (TallyOf(s, VELM_FINDING_BITRATE_CHANGE).count > 0) bitrate += " at first";
  return std::string(CheckedLayer(s) == 1 ? "Layer I" : "Layer II") + ", " +
         std::to_string(s.rate_hz) + " Hz, " + ModeSummary(s) + ", " + bitrate + ", " +
         Counted(s.stats.frames_parsed, "frame", "frames") + ", " + Seconds(s) + ", CRC " + Crc(s) +
         ", tags " + Tags(s);
}

// Empty when there is nothing to list. Entries that were overwritten before they could be
// collected are mentioned by number, so a gap in the list is not silent.
std::string FrameList(const CheckedStream& s) {
  std::string out;
  if (s.frames.empty() && s.frames_unlisted == 0) return out;
  out += "  frames with findings:\n";
  if (s.frames_unlisted > 0)
    out += "    (" + Counted(s.frames_unlisted, "entry", "entries") +
           " went by too fast to be listed)\n";
  for (const DecoderFrameFindings& f : s.frames) {
    std::string names;
    // Bit k of findings stands for row k of the table, so the names come out in table order,
    // faults first.
    for (int k = 0; k < VELM_FINDINGS; ++k) {
      if ((f.findings & (1u << k)) == 0) continue;
      if (!names.empty()) names += ", ";
      names += kFindings[k].brief;
    }
    // Damage alone is placed before the frame that follows it. If the same entry has another
    // finding as well, the frame form is used.
    if (f.findings == (1u << VELM_FINDING_DAMAGE_BYTES))
      out += "    byte " + Number(f.offset) + ", before frame " + Number(f.frame) + ": " + names + "\n";
    else
      out += "    frame " + Number(f.frame) + " at byte " + Number(f.offset) + ": " + names + "\n";
  }
  return out;
}

}  // namespace

int CheckedLayer(const CheckedStream& s) { return (s.option_word & VELM_OPT_LAYER1) != 0 ? 1 : 2; }

int CheckedKbps(const CheckedStream& s) {
  static const int kRates[2][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
  const int index = VelmOptionBitrateIndex(s.option_word);
  return index < 15 ? kRates[CheckedLayer(s) - 1][index] : 0;
}

// Of the MPEG-1 rates, 44100 Hz is the one where frame lengths do not come out even and padding
// must make up the difference. Returns false with a drift of 0 where no single nominal bitrate
// holds, such as after a bitrate or header change or in free format.
bool PaddingDrift(const CheckedStream& s, double& drift_bytes) {
  drift_bytes = 0.0;
  const int kbps = CheckedKbps(s);
  if (s.rate_hz != 44100 || kbps == 0 || s.stats.nominal_frames == 0 ||
      TallyOf(s, VELM_FINDING_BITRATE_CHANGE).count != 0 ||
      TallyOf(s, VELM_FINDING_HEADER_CHANGE).count != 0 ||
      TallyOf(s, VELM_FINDING_FREE_FORMAT).count != 0)
    return false;
  // Bytes per frame: Layer I 12 x 4 x bitrate / rate, Layer II 144 x bitrate / rate.
  const double per_frame = (CheckedLayer(s) == 1 ? 48.0 : 144.0) * kbps * 1000.0 / s.rate_hz;
  // Layer II at 128 kbit/s needs about 417.96 bytes per frame. A hundred unpadded frames of 417
  // bytes total 41700 against 41795.9, a drift of about -95.9.
  drift_bytes = static_cast<double>(s.stats.nominal_frame_bytes) -
                per_frame * static_cast<double>(s.stats.nominal_frames);
  return true;
}

bool PaddingDrifts(const CheckedStream& s) {
  double drift = 0.0;
  return PaddingDrift(s, drift) && std::fabs(drift) >= (CheckedLayer(s) == 1 ? 4.0 : 1.0);
}

// Counts kinds and not occurrences, so 300 frames with a failed CRC are one fault. A stream that
// could not be checked counts as 1, which makes it show in the total and the exit status.
int64_t FaultCount(const CheckedStream& s) {
  if (!s.error.empty()) return 1;
  int64_t n = 0;
  for (int k = 0; k < VELM_FAULT_FINDINGS; ++k) n += TallyOf(s, k).count != 0;
  return n;
}

// An error yields no notes, because the tallies may then cover just part of the stream or nothing.
int64_t NoteCount(const CheckedStream& s) {
  if (!s.error.empty()) return 0;
  int64_t n = PaddingDrifts(s) ? 1 : 0;
  for (int k = VELM_FAULT_FINDINGS; k < VELM_FINDINGS; ++k) n += TallyOf(s, k).count != 0;
  return n;
}

// The error line comes first and appears at every level of detail, even for faults only. At that
// level a stream without faults gives an empty string, so nothing is printed for it.
std::string CheckReport(const CheckedStream& s, CheckDetail detail) {
  if (!s.error.empty()) return s.name + ": cannot be checked: " + s.error + "\n";
  std::string out;
  if (detail == CheckDetail::kFaultsOnly) {
    for (int k = 0; k < VELM_FAULT_FINDINGS; ++k)
      if (TallyOf(s, k).count != 0) out += s.name + ": fault: " + FindingLine(s, k) + "\n";
    return out;
  }
  out = s.name + ": " + Verdict(s) + " - " + Summary(s);
  if (detail == CheckDetail::kOneLine) {
    // The first pass gathers faults and the second notes, each under its own label, and a pass
    // that finds nothing adds no label.
    for (int pass = 0; pass < 2; ++pass) {
      std::string names;
      for (int k = 0; k < VELM_FINDINGS; ++k) {
        // Skips kinds that belong to the other pass as well as kinds that did not occur.
        if (IsFault(k) != (pass == 0) || TallyOf(s, k).count == 0) continue;
        names += (names.empty() ? "" : ", ") + std::string(kFindings[k].brief) + " (" +
                 Number(TallyOf(s, k).count) + ")";
      }
      // Padding drift has no table row, so the loop above cannot find it and it is added by hand
      // in the notes pass.
      if (pass == 1 && PaddingDrifts(s)) names += std::string(names.empty() ? "" : ", ") + "padding drift";
      if (!names.empty()) out += std::string(pass == 0 ? "; faults: " : "; notes: ") + names;
    }
    return out + "\n";
  }
  out += "\n";
  for (int k = 0; k < VELM_FINDINGS; ++k) {
    if (TallyOf(s, k).count == 0) continue;
    out += std::string("  ") + (IsFault(k) ? "fault: " : "note: ") + FindingLine(s, k) + "\n";
  }
  // Printed after the loop, which keeps it last among the notes.
  if (PaddingDrifts(s)) out += "  note: " + DriftLine(s) + "\n";
  if (detail == CheckDetail::kFrames) out += FrameList(s);
  return out;
}

// Each stream falls into exactly one group, so the three numbers add up to the file count. Faults
// are tested first: a stream with both faults and notes is counted as faulty.
std::string CheckTotal(const std::vector<CheckedStream>& streams) {
  int64_t ok = 0, noted = 0, faulty = 0;
  for (const CheckedStream& s : streams) {
    if (FaultCount(s) > 0)
      ++faulty;
    else if (NoteCount(s) > 0)
      ++noted;
    else
      ++ok;
  }
  return "total: " + Counted(static_cast<int64_t>(streams.size()), "file", "files") + ": " +
         Number(ok) + " ok, " + Number(noted) + " ok with notes, " + Number(faulty) +
         " with faults\n";
}

// One faulty or uncheckable stream makes the whole run return 2. Notes do not affect the status,
// and an empty list gives 0.
int CheckExitStatus(const std::vector<CheckedStream>& streams) {
  for (const CheckedStream& s : streams)
    if (FaultCount(s) > 0) return 2;
  return 0;
}
