// The report of mpegfilter check: what the decoder counted while it read a
// stream (PlatformDecoderStats), turned into a summary line, the faults and
// notes with their counts and first places, and an exit status. Nothing of
// the stream is parsed here; the padding drift is worked out from the
// frame count and frame lengths the decoder reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velm_filter.h"

// One checked stream.
struct CheckedStream {
  std::string name;         // as shown ("standard input" for "-")
  std::string error;        // why it could not be checked; empty when it was
  int32_t rate_hz = 0;
  int16_t channels = 0;
  uint32_t option_word = 0;  // FILTEROPTIONS: layer, first bitrate, CRC of the first frame
  int64_t decoded_bytes = 0;
  DecoderStats stats{};
  // -v: the frames with findings in stream order, and how many went by
  // before they could be listed.
  std::vector<DecoderFrameFindings> frames;
  int64_t frames_unlisted = 0;
};

enum class CheckDetail {
  kFaultsOnly,  // -q: only the faults, nothing for a sound stream
  kOneLine,     // several files: the summary line with the findings named in it
  kFull,        // one file: the summary line, then one line per finding
  kFrames,      // -v: kFull and the per-frame list
};

// Layer, first bitrate and sampling frequency of the stream, from the option
// word and the rate the decoder reported.
int CheckedLayer(const CheckedStream& s);
int CheckedKbps(const CheckedStream& s);  // 0 for free format

// The frames' bytes minus their nominal length (bitrate x playing time), in
// bytes; false where it says nothing: not 44.1 kHz (whole slots at 32 and 48
// kHz), free format, changing bitrates, or no whole frame.
bool PaddingDrift(const CheckedStream& s, double& drift_bytes);
// The drift is worth a note from one slot on (the padding rule keeps a
// stream within one slot of its nominal bitrate).
bool PaddingDrifts(const CheckedStream& s);

int64_t FaultCount(const CheckedStream& s);  // kinds of fault met (an unreadable stream is one)
int64_t NoteCount(const CheckedStream& s);   // kinds of note met, padding drift included

// The report of one stream, each line ending in "\n" (empty under
// kFaultsOnly for a stream without faults).
std::string CheckReport(const CheckedStream& s, CheckDetail detail);
// "total: 3 files: 1 ok, 1 ok with notes, 1 with faults\n".
std::string CheckTotal(const std::vector<CheckedStream>& streams);
// 0 when no stream has a fault, 2 otherwise.
int CheckExitStatus(const std::vector<CheckedStream>& streams);
