// The host's side of the plug-in protocol: one output through subenc.so,
// one input through subdec.so, and the verification of an encoded stream.
#pragma once

#include <cstdint>
#include <string>

#include "host/audio_input.h"
#include "host/plugins.h"
#include "host/progress.h"
#include "host/tags.h"

// Samples per channel by which a decoded stream lags the input (the
// analysis and synthesis filter banks together).
inline constexpr int kCodecDelayLayerI = 545;
inline constexpr int kCodecDelayLayerII = 481;

struct EncodeResult {
  int64_t bytes_taken = 0;   // host bytes the frames took, padding of the last frame included
  int64_t frames = 0;        // MPEG frames
  int64_t stream_bytes = 0;  // size of the written stream
  double seconds = 0.0;      // wall time of the encoding
};

// Largest data size the plug-ins can be told (signed 32-bit bytes).
inline constexpr int64_t kMaxDataBytes = 0x7FFFFFFF;

// "3 h 22 min 53 s", "4 min 5 s", "12 s": a playing time for messages.
std::string FormatDuration(double seconds);
// The refusal of PCM too long for one output, in playing time: bytes of
// 16-bit PCM at rate_hz with channels.
std::string TooLongMessage(double bytes, int32_t rate_hz, int channels);

// Bytes of one unpadded frame of the word's layer and bitrate at rate_hz.
int64_t MinFrameBytes(uint32_t word, int32_t rate_hz);

// Samples per channel of one frame of the layer the word selects (384 or 1152).
int FrameSamples(uint32_t word);

// Opens an output of the encoder on stream_path with the exact data size of
// pcm, hands it blocks no larger than the size the open reported, checks the
// byte counts it answers, and closes it. label names the task on the bar.
bool EncodePcm(Plugin& encoder, const PcmFile& pcm, uint32_t word, const std::string& stream_path,
               const std::string& label, Reporter& reporter, EncodeResult& result,
               std::string& error);

struct VerifyResult {
  int64_t decoded_bytes = 0;
  int64_t compared = 0;    // samples per channel compared after the delay
  double snr_db = 0.0;     // infinite when identical
  int max_difference = 0;  // in 16-bit steps
};

// Decodes stream_path with the decoder and compares it with pcm after the
// codec delay. False (with a message) when the stream does not decode to
// expected_bytes, or to the rate and channels of pcm.
bool VerifyStream(Plugin& decoder, const std::string& stream_path, const PcmFile& pcm,
                  uint32_t word, int64_t expected_bytes, VerifyResult& result, std::string& error);
// "SNR 41.2 dB, largest difference 310 (after the codec delay of 481 samples)".
std::string DescribeVerify(const VerifyResult& result, uint32_t word);

struct DecodeResult {
  int32_t rate_hz = 0;
  int16_t channels = 0;
  int32_t estimate_bytes = 0;  // FILTERGETFILESIZE
  uint32_t option_word = 0;    // FILTEROPTIONS
  std::string options_text;    // FILTEROPTIONSSTRING
  int64_t decoded_bytes = 0;
  bool have_stats = false;  // PlatformDecoderStats answered
  DecoderStats stats{};
  double seconds = 0.0;
};

// Opens stream_path with the decoder and reads it in requests of the
// reported buffer size until 0. With out_path set, the PCM is written there
// in the libsndfile format out_format (the header carries the real length);
// otherwise it is only counted. stream_bytes (the input's size) bounds what
// a stream can decode to, so a faulty decoder cannot make the host run on.
// tags, when given, go into the output as libsndfile strings.
bool DecodeStream(Plugin& decoder, const std::string& stream_path, int64_t stream_bytes,
                  const std::string& out_path, int out_format, const std::string& label,
                  Reporter& reporter, DecodeResult& result, std::string& error,
                  const TagFields* tags = nullptr);
