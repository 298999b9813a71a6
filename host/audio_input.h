// Turning an input file into the PCM the encoder takes: read with
// libsndfile, mixed down, resampled with libsoxr to the rate the encoder
// suggests, and brought to 16 bits (with TPDF dither where bits are lost),
// written as a headerless file so that the exact data size is known before
// the encoder's output is opened.
#pragma once

#include <cstdint>
#include <string>

#include "host/cli_options.h"

// What the input holds, from its header.
struct InputFormat {
  int32_t rate_hz = 0;
  int channels = 0;
  int64_t frames = 0;       // sampling periods, as the header says
  bool wide = false;        // more than 16 bits or floating point
  std::string format_name;  // "WAV, Signed 24 bit PCM" for notices
};

// The prepared PCM: signed 16-bit little-endian, interleaved.
struct PcmFile {
  std::string path;
  int32_t rate_hz = 0;
  int16_t channels = 0;
  int64_t frames = 0;   // sampling periods
  int64_t bytes = 0;    // frames * channels * 2
  int64_t clipped = 0;  // samples limited to the 16-bit range
};

// Opens the input's header only; false with a message naming the cause.
bool ReadInputFormat(const std::string& path, const std::string& shown,
                     const std::optional<RawFormat>& raw, InputFormat& format, std::string& error);

struct ConvertPlan {
  int32_t target_rate_hz = 0;   // rate the encoder suggested
  int16_t target_channels = 0;  // 1 or 2
};

// Converts path (shown in messages as shown) into pcm.path.
bool ConvertInput(const std::string& path, const std::string& shown,
                  const std::optional<RawFormat>& raw, const ConvertPlan& plan, PcmFile& pcm,
                  std::string& error);

// TPDF dither: the difference of two uniform values in [0, 1) LSB, from a
// fixed-seed generator so that every run gives the same bits.
struct DitherState {
  uint64_t state = 0x9E3779B97F4A7C15ull;
};
// Rounds value (in 16-bit LSB units) with dither and clips it; counts clips.
int16_t DitherTo16(DitherState& dither, double value, int64_t& clipped);
