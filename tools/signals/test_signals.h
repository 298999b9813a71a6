// Test signals generated in code, shared by the interoperability tests and the
// benchmarks. Every generator is deterministic: the same arguments give the
// same samples on every build (noise comes from a fixed integer generator,
// values are rounded to 16 bits once at the end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_signals {

enum class Kind {
  kSine1k,      // 1 kHz sine at -6 dBFS in every channel
  kSweep,       // logarithmic sweep 40 Hz .. 0.45 rate, -9 dBFS
  kNoise,       // white noise, -12 dBFS RMS, independent per channel
  kSilence,     // all zero
  kTransients,  // decaying clicks every 93 ms over a quiet tone
  kStereoMix,   // different content per channel: 440 Hz chord left, 3 kHz tone and noise right
  kSquare,      // full-scale 500 Hz square wave (+32767 / -32768)
  kVaried,      // music-like program material (notes, pads, castanets, speech-like, sweep)
};

// Every kind, in a fixed order (for tables of test cases).
const std::vector<Kind>& AllKinds();
// Short lower-case name, usable in test names ("sine1k", "sweep", ...).
const char* KindName(Kind kind);

// Interleaved 16-bit PCM, channel 0 first: `periods` sampling periods of
// `channels` (1 or 2) channels at `rate_hz`.
std::vector<int16_t> Generate(Kind kind, int32_t rate_hz, int channels, int32_t periods);

// A sine of `frequency_hz` at `level_dbfs` (0 dBFS = amplitude 32768) in every
// channel, starting at phase 0.
std::vector<int16_t> Sine(double frequency_hz, double level_dbfs, int32_t rate_hz, int channels,
                          int32_t periods);

// The samples as host bytes: 16-bit little-endian, or unsigned 8-bit (high
// byte + 128) when bits is 8.
std::vector<unsigned char> ToHostBytes(const std::vector<int16_t>& samples, int bits);
// What an 8-bit host sample reads back as in 16 bits: (u - 128) * 256.
std::vector<int16_t> As8BitInput(const std::vector<int16_t>& samples);

}  // namespace test_signals
