#include "decoder/synthesis.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/named_buffer.h"
#include "common/table_file.h"
#include "platform/platform.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr int kWindowGroups = 128;  // lines of four coefficients
constexpr int kWindowLineSize = 150;

void FillMatrix(double* nn) {
  for (int i = 0; i < 64; ++i) {
    const double a = i * (kPi / 64) + kPi / 4;  // (16 + i) pi / 64
    for (int k = 0; k < 32; ++k) {
      double x = std::cos(a * (2 * k + 1)) * 1e9;
      x = x >= 0.0 ? x + 0.5 : x - 0.5;
      // Nine decimals, halves away from zero.
      nn[k * 64 + i] = 1e-9 * std::trunc(x);
    }
  }
}

// Reads a decimal integer after optional blanks; 0 when none stands there.
long ReadIndex(const char* text) { return std::strtol(text, nullptr, 10); }

// Writes samples as little-endian 16-bit values.
void CopyPcm(uint8_t* out, const int16_t* samples, int count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, samples, static_cast<size_t>(count) * 2);
  } else {
    for (int i = 0; i < count; ++i) {
      const uint16_t v = static_cast<uint16_t>(samples[i]);
      out[2 * i] = static_cast<uint8_t>(v & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

}  // namespace

// The tests stand on the double so that no out-of-range or NaN value
// reaches an integer conversion.
int16_t LimitPcmSample(double y, int32_t& clip_count) {
  if (y >= 32768.0) {
    ++clip_count;
    return 32767;
  }
  if (y <= -32769.0) {
    ++clip_count;
    return -32768;
  }
  if (std::isnan(y)) {
    ++clip_count;
    return 0;
  }
  return static_cast<int16_t>(static_cast<int32_t>(y));
}

int ReadSynthesisWindow(double* window) {
  for (int i = 0; i < kWindowLength; ++i) window[i] = 0.0;
  FILE* file = FindTable("dewindow");
  if (file == nullptr) {
    DebugOutput("Please check synthesis window table 'dewindow'\n");
    return 0;
  }
  char line[kWindowLineSize] = {0};
  int group = 0;
  for (; group < kWindowGroups; ++group) {
    // At the end of the file the buffer keeps the last line read, whose
    // index then differs from the one expected.
    (void)std::fgets(line, kWindowLineSize, file);
    const char* bracket = std::strchr(line, '[');
    if (bracket == nullptr || ReadIndex(bracket + 1) != 4 * group) {
      DebugOutput("Check index in synthesis window table\n");
      break;
    }
    double values[4] = {0.0, 0.0, 0.0, 0.0};
    const char* from = bracket;
    for (int e = 0; e < 4; ++e) {
      if (e > 0) {
        bracket = std::strchr(from, '[');
        if (bracket == nullptr) break;
        from = bracket;
      }
      const char* equals = std::strchr(from, '=');
      if (equals == nullptr) break;
      values[e] = std::strtod(equals + 1, nullptr);
      from = equals + 1;
    }
    for (int e = 0; e < 4; ++e) window[4 * group + e] = values[e];
    // The second line of each pair is not used.
    (void)std::fgets(line, kWindowLineSize, file);
  }
  std::fclose(file);
  return group;
}

bool PrepareSynthesis(SynthesisBank& bank) {
  bool made = false;
  if (bank.bb == nullptr) {
    bank.bb = static_cast<double*>(AllocBuffer(2 * kSynthesisRingLength * sizeof(double), "BB"));
    made = true;
  }
  if (bank.nn == nullptr) {
    bank.nn = static_cast<double*>(AllocBuffer(64 * 32 * sizeof(double), "NN"));
    if (bank.nn != nullptr) FillMatrix(bank.nn);
  }
  if (bank.win == nullptr) {
    bank.win = static_cast<double*>(AllocBuffer(kWindowLength * sizeof(double), "WIN"));
    bank.window_complete = false;
  }
  if (bank.win != nullptr && !bank.window_complete)
    bank.window_complete = ReadSynthesisWindow(bank.win) == kWindowGroups;
  if (made) bank.synthesis_offset = 64;
  return bank.bb != nullptr && bank.nn != nullptr && bank.win != nullptr && bank.window_complete;
}

void ResetSynthesisHistory(SynthesisBank& bank) {
  if (bank.bb != nullptr)
    for (int i = 0; i < 2 * kSynthesisRingLength; ++i) bank.bb[i] = 0.0;
  bank.synthesis_offset = 64;
}

double SynthesisMatrixEntry(const SynthesisBank& bank, int i, int k) {
  return bank.nn[k * 64 + i];
}

int32_t PolyphaseSynthesis(SynthesisBank& bank, const double subband[32], int channel,
                           int16_t out[32]) {
  if (bank.bb == nullptr || bank.nn == nullptr || bank.win == nullptr) PrepareSynthesis(bank);
  if (bank.bb == nullptr || bank.nn == nullptr || bank.win == nullptr) {
    for (int j = 0; j < 32; ++j) out[j] = 0;
    return 0;
  }
  const int c = channel == 1 ? 1 : 0;
  if (c == 0) bank.synthesis_offset = static_cast<int16_t>((bank.synthesis_offset - 64) & 1023);
  const int offset = bank.synthesis_offset & 1023 & ~63;
  double* ring = bank.bb + kSynthesisRingLength * c;

  // Matrixing: V[offset + i] = sum over k (rising) of NN[i][k] s[k]. The 64
  // sums are independent; running them side by side keeps each one's order.
  // A subband value of 0.0 adds only a zero term, which can change no more
  // than the sign of a zero sum (and a zero sum gives the sample 0 either
  // way), so those columns are passed over.
  double v[64];
  for (int i = 0; i < 64; ++i) v[i] = 0.0;
  for (int k = 0; k < 32; ++k) {
    const double s = subband[k];
    if (s == 0.0) continue;
    const double* column = bank.nn + k * 64;
    for (int i = 0; i < 64; ++i) v[i] = v[i] + column[i] * s;
  }
  for (int i = 0; i < 64; ++i) ring[offset + i] = v[i];

  // Windowing: sample j = sum over m (rising) of
  // V[(j + 32m + 64 floor((m + 1) / 2) + offset) AND 1023] D[j + 32m].
  // For one m the 32 ring positions are consecutive and inside the ring,
  // because the start is a multiple of 32.
  double sum[32];
  for (int j = 0; j < 32; ++j) sum[j] = 0.0;
  for (int m = 0; m < 16; ++m) {
    const int base = (32 * m + 64 * ((m + 1) / 2) + offset) & 1023;
    const double* vm = ring + base;
    const double* dm = bank.win + 32 * m;
    for (int j = 0; j < 32; ++j) sum[j] = sum[j] + vm[j] * dm[j];
  }
  int32_t clip_count = 0;
  for (int j = 0; j < 32; ++j) out[j] = LimitPcmSample(sum[j] * 32768.0, clip_count);
  return clip_count;
}

void StageSamples(const PcmSampleBlock& pcm, int16_t slots, const FrameInfo& info, bool flush,
                  uint8_t* queue, int32_t& frame_bytes, PcmStage& stage) {
  if (flush) {
    CopyPcm(queue + frame_bytes, stage.pcm_staging, stage.staged_count);
    frame_bytes += 2 * stage.staged_count;
    stage.staged_count = 0;
    return;
  }
  const int channels = info.channels == 1 ? 1 : 2;
  const int g = slots < 0 ? 0 : (slots > 3 ? 3 : slots);
  for (int p = 0; p < g; ++p) {
    for (int j = 0; j < 32; ++j) {
      for (int c = 0; c < channels; ++c) {
        if (stage.staged_count >= kStagingSamples) {
          CopyPcm(queue + frame_bytes, stage.pcm_staging, kStagingSamples);
          frame_bytes += 2 * kStagingSamples;
          stage.staged_count = 0;
        }
        stage.pcm_staging[stage.staged_count++] = pcm.sample[c][p][j];
      }
    }
  }
}
