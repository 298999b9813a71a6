/*
 * Drives the plug-ins' entry points to turn 16-bit PCM into an MPEG stream, to check such a stream
 * against its source, and to turn a stream back into a sound file. The three jobs run alike: open
 * a handle, judge what the open reported, move blocks in a loop while checking the byte counts
 * answered, close the handle, then judge the totals. An open that answers 0 has failed; after any
 * other answer each way out closes the handle first. The option word must be the same for encoding
 * and verifying, since frame sizes and the codec delay are derived from it, and 0 stands for the
 * default word.
 */
#include "host/codec.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/files.h"
#include "host/stream_probe.h"

namespace {

// Upper bound of a host block: the plug-ins report a few kilobytes; a larger
// answer is clamped so that a faulty report cannot make the host allocate much.
constexpr int32_t kMaxBlockBytes = 1 << 20;

// PCM bytes one stream byte can decode to, with room to spare: the smallest
// frame (Layer I, 32 kbit/s, 48 kHz: 32 bytes) gives 1536 bytes of stereo PCM.
constexpr int64_t kMaxExpansion = 64;

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// "0x", eight digits and the terminator take 11 of the 16 bytes, whatever the word.
std::string Hex(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

// The 2.0 is the bytes of a 16-bit sample: 176400 bytes at 44100 Hz stereo make 1 second. An
// unusable rate or channel count gives 0 instead of a division by zero.
double AudioSeconds(int64_t bytes, int32_t rate, int channels) {
  if (rate <= 0 || channels <= 0) return 0.0;
  return static_cast<double>(bytes) / (2.0 * channels * rate);
}

}  // namespace

// Fractions of a second are cut off, and zero or negative times give "0 s". 12173 seconds split
// into 12173 / 3600 = 3 h, 202 % 60 = 22 min and 53 s. Minutes are printed, even as 0, once there
// are hours.
std::string FormatDuration(double seconds) {
  long total = seconds > 0.0 ? static_cast<long>(seconds) : 0;
  long hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + " h ";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + " min ";
  return text + std::to_string(rest) + " s";
}

// rate_hz and channels must be positive, because their product divides both lengths. The limit is
// fixed in bytes, so its playing time depends on the format: 2147483647 / 176400 gives 3 h 22 min
// 53 s for 44100 Hz stereo, and mono gets twice as long.
std::string TooLongMessage(double bytes, int32_t rate_hz, int channels) {
  double per_second = 2.0 * channels * rate_hz;
  return "too long for one output: " + FormatDuration(bytes / per_second) + " at " +
         std::to_string(rate_hz) + " Hz " + (channels == 1 ? "mono" : "stereo") +
         "; the encoder takes at most " +
         FormatDuration(static_cast<double>(kMaxDataBytes) / per_second) +
         " (2^31 bytes of 16-bit PCM)";
}

int64_t MinFrameBytes(uint32_t word, int32_t rate_hz) {
  if (word == 0) word = VELM_OPT_DEFAULT;
  int layer = (word & VELM_OPT_LAYER1) != 0 ? 1 : 2;
  int index = OptionWordBitrateIndex(word);
  if (index < 1 || index > 14 || rate_hz <= 0) return 0;
  int64_t bps = int64_t{LayerBitrates(layer)[index - 1]} * 1000;
  return layer == 1 ? 12 * bps / rate_hz * 4 : 144 * bps / rate_hz;
}

// Word 0 is replaced by the default word just as in MinFrameBytes, so both speak of the same layer
// when EncodePcm combines them.
int FrameSamples(uint32_t word) {
  if (word == 0) word = VELM_OPT_DEFAULT;
  return (word & VELM_OPT_LAYER1) != 0 ? 384 : 1152;
}

// The return value covers more than the calls succeeding: the data size, the bytes taken per
// block, the total and the length of the stream on disk must all agree. On false, error is set and
// a partial stream may be left at stream_path; nothing here removes it.
bool EncodePcm(Plugin& encoder, const PcmFile& pcm, uint32_t word, const std::string& stream_path,
               const std::string& label, Reporter& reporter, EncodeResult& result,
               std::string& error) {
  result = EncodeResult{};
  if (pcm.bytes <= 0) {
    error = "no samples to encode";
    return false;
  }
  // The plug-in takes the size as a signed 32-bit number, so this refusal is what makes the
  // narrowing cast below lossless.
  if (pcm.bytes > kMaxDataBytes) {
    error = TooLongMessage(static_cast<double>(pcm.bytes), pcm.rate_hz, pcm.channels);
    return false;
  }
  const int32_t data_size = static_cast<int32_t>(pcm.bytes);
  FilePtr in(std::fopen(pcm.path.c_str(), "rb"));
  if (!in) {
    error = pcm.path + ": cannot read the work file";
    return false;
  }
  int32_t reported = 0;
  double start = MonotonicSeconds();
  uint16_t handle = encoder.call.open_output(stream_path.c_str(), pcm.rate_hz, 16, pcm.channels,
                                             data_size, &reported, word);
  // No handle exists yet on this path, so there is nothing to close.
  if (handle == 0) {
    error = "the encoder could not open its output (" + std::to_string(pcm.rate_hz) + " Hz, " +
            std::to_string(pcm.channels) + " channels, option word " + Hex(word) +
            "; -v shows the plug-in's messages)";
    return false;
  }
  const int frame_bytes = pcm.channels * 2;
  const int64_t mpeg_frame_bytes = static_cast<int64_t>(FrameSamples(word)) * frame_bytes;
  // Rounds up, because the last frame is padded. In Layer II stereo a frame takes 1152 * 4 = 4608
  // bytes, so 10000 bytes of PCM need 3 frames and the encoder must account for 13824 bytes in the
  // end.
  const int64_t frames = (pcm.bytes + mpeg_frame_bytes - 1) / mpeg_frame_bytes;
  const int64_t expected_taken = frames * mpeg_frame_bytes;
  bool ok = true;
  int32_t announced = encoder.call.file_size(handle);
  // Reads the size back from the open handle. From here on failures only clear ok, so that control
  // still reaches the single close_output below.
  if (announced != data_size) {
    error = "the encoder stored a data size of " + std::to_string(announced) + " instead of " +
            std::to_string(data_size);
    ok = false;
  }
  int32_t block = reported > kMaxBlockBytes ? kMaxBlockBytes : reported;
  // Cut down to whole sample frames, so that no write splits a left/right pair. A report smaller
  // than one sample frame becomes 0 and is refused next, as is a negative one.
  block -= block % frame_bytes;
  if (ok && block <= 0) {
    error = "the encoder reported a buffer size of " + std::to_string(reported) + " bytes";
    ok = false;
  }
  std::vector<char> buffer(block > 0 ? static_cast<size_t>(block) : 0);
  int64_t given = 0, taken = 0;
  ProgressBegin(reporter, label);
  while (ok && given < pcm.bytes) {
    int64_t left = pcm.bytes - given;
    int32_t count = left < block ? static_cast<int32_t>(left) : block;
    // The size was known beforehand, so a short read means the work file changed or failed, not a
    // normal end of file.
    if (std::fread(buffer.data(), 1, static_cast<size_t>(count), in.get()) !=
        static_cast<size_t>(count)) {
      error = pcm.path + ": the work file is shorter than written";
      ok = false;
      break;
    }
    // The answer is the number of PCM bytes taken into frames, which can differ from count.
    int32_t took = encoder.call.write_output(handle, buffer.data(), count);
    given += count;
    bool last = given == pcm.bytes;
    if (took < 0 || took % mpeg_frame_bytes != 0) {
      error = "the encoder answered " + std::to_string(took) + " bytes for a block of " +
              std::to_string(count) + " (not whole frames)";
      ok = false;
      break;
    }
    taken += took;
    // Before the last block the encoder cannot have taken more than it was given. At the last
    // block the padding is included, so the total must match exactly: 13824 for the 10000 bytes of
    // the example above.
    if ((!last && taken > given) || (last && taken != expected_taken)) {
      error = "the encoder took " + std::to_string(taken) + " bytes after " +
              std::to_string(given) + " given (expected " +
              std::to_string(last ? expected_taken : given) + (last ? ")" : " at most)");
      ok = false;
      break;
    }
    ProgressUpdate(reporter, static_cast<double>(given) / static_cast<double>(pcm.bytes),
                   AudioSeconds(given, pcm.rate_hz, pcm.channels));
  }
  // Closing comes before the size is read below, so whatever the close still writes is counted. It
  // also runs after a failed loop.
  encoder.call.close_output(handle);
  result.seconds = MonotonicSeconds() - start;
  ProgressEnd(reporter, ok, AudioSeconds(pcm.bytes, pcm.rate_hz, pcm.channels));
  if (!ok) return false;
  result.bytes_taken = taken;
  result.frames = frames;
  result.stream_bytes = FileSize(stream_path);
  if (result.stream_bytes <= 0) {
    error = "the encoder wrote no stream";
    return false;
  }
  // Every frame is at least its unpadded length: a shorter stream lost
  // writes (a full work space), and is not delivered as a success.
  const int64_t least = frames * MinFrameBytes(word, pcm.rate_hz);
  // 100 frames of Layer II at 160 kbit/s and 44100 Hz must give at least 52200 bytes. When
  // MinFrameBytes answers 0 this test cannot fail.
  if (result.stream_bytes < least) {
    error = stream_path + ": " + std::to_string(result.stream_bytes) + " bytes, fewer than its " +
            std::to_string(frames) + " frames take (" + std::to_string(least) +
            "): writes in the work directory were lost (is it full?)";
    return false;
  }
  return true;
}

// Only the format and the decoded length decide the return value. The signal-to-noise ratio and
// the largest difference are reported but never cause a failure, as the codec is lossy. word
// serves only to choose the delay.
bool VerifyStream(Plugin& decoder, const std::string& stream_path, const PcmFile& pcm,
                  uint32_t word, int64_t expected_bytes, VerifyResult& result, std::string& error) {
  result = VerifyResult{};
  int32_t rate = 0, buffer_size = 0;
  int16_t bits = 0, channels = 0;
  uint16_t handle =
      decoder.call.open_input(stream_path.c_str(), &rate, &bits, &channels, 0, &buffer_size);
  if (handle == 0) {
    error = "verify failed: the decoder cannot open the written stream";
    return false;
  }
  // Checked before any comparison, since samples are paired by position and a different channel
  // count would pair the wrong ones.
  if (rate != pcm.rate_hz || channels != pcm.channels || bits != 16) {
    decoder.call.close_input(handle);
    error = "verify failed: the stream decodes as " + std::to_string(rate) + " Hz, " +
            std::to_string(channels) + " channels, " + std::to_string(bits) + " bits instead of " +
            std::to_string(pcm.rate_hz) + " Hz, " + std::to_string(pcm.channels) + " channels";
    return false;
  }
  FilePtr reference(std::fopen(pcm.path.c_str(), "rb"));
  if (!reference) {
    decoder.call.close_input(handle);
    error = pcm.path + ": cannot read the work file";
    return false;
  }
  // & binds tighter than the outer ?:, so this tests the layer bit of the word, or of the default
  // word when it is 0.
  const int64_t delay = (word == 0 ? VELM_OPT_DEFAULT : word) & VELM_OPT_LAYER1
                            ? kCodecDelayLayerI
                            : kCodecDelayLayerII;
  // Leaves 1 MiB above the expected length, so that a small excess is still counted exactly for
  // the message while a decoder that never ends is stopped.
  const int64_t limit = expected_bytes + (int64_t{1} << 20);
  // A missing or oversized report falls back to 4096 bytes instead of failing.
  int32_t request = buffer_size > 0 && buffer_size <= kMaxBlockBytes ? buffer_size : 4096;
  std::vector<unsigned char> buffer(static_cast<size_t>(request));
  double signal = 0.0, noise = 0.0;
  int max_difference = 0;
  int64_t sample_index = 0;    // interleaved decoded samples so far
  int64_t reference_read = 0;  // interleaved reference samples read
  const int64_t reference_total = pcm.frames * pcm.channels;
  bool have_low = false;
  unsigned char low = 0;
  bool ok = true;
  for (;;) {
    int32_t got = decoder.call.read_input(handle, buffer.data(), request);
    if (got == 0) break;
    if (got < 0 || got > request) {
      error = "verify failed: the decoder answered " + std::to_string(got) + " to a request of " +
              std::to_string(request) + " bytes";
      ok = false;
      break;
    }
    result.decoded_bytes += got;
    if (result.decoded_bytes > limit) break;  // too long: reported below
    for (int32_t i = 0; i < got; ++i) {
      // A read may end in the middle of a sample. The low byte is then kept in low across reads
      // and joined with the first byte of the next: 0x34 followed by 0x12 gives 0x1234.
      if (!have_low) {
        low = buffer[static_cast<size_t>(i)];
        have_low = true;
        continue;
      }
      have_low = false;
      int16_t decoded = static_cast<int16_t>(low | (buffer[static_cast<size_t>(i)] << 8));
      int64_t frame = sample_index / pcm.channels;
      ++sample_index;
      // Decoded frame number delay is paired with reference frame 0, which keeps the channels
      // aligned because whole sample frames are skipped. Decoded samples beyond the reference,
      // such as padding, count towards the length but are not compared.
      if (frame < delay || reference_read >= reference_total) continue;
      int16_t original = 0;
      if (std::fread(&original, sizeof original, 1, reference.get()) != 1) {
        reference_read = reference_total;
        continue;
      }
      ++reference_read;
      double x = original;
      double d = static_cast<double>(decoded) - x;
      signal += x * x;
      noise += d * d;
      int difference = std::abs(static_cast<int>(decoded) - static_cast<int>(original));
      if (difference > max_difference) max_difference = difference;
    }
  }
  decoder.call.close_input(handle);
  if (!ok) return false;
  result.compared = reference_read / pcm.channels;
  result.max_difference = max_difference;
  // The ratio of the summed squares in decibels: 10000 to 1 gives 40 dB. Zero noise is handled
  // apart to avoid the division.
  result.snr_db = noise > 0.0 ? 10.0 * std::log10(signal / noise) : INFINITY;
  // Comes after the figures are stored, so result is filled in even when the length is wrong.
  if (result.decoded_bytes != expected_bytes) {
    error = "verify failed: the stream decodes to " +
            (result.decoded_bytes > limit ? "more than " + std::to_string(limit)
                                          : std::to_string(result.decoded_bytes)) +
            " bytes, expected " + std::to_string(expected_bytes);
    return false;
  }
  return true;
}

// The figures come from result; the word only selects which delay the text names.
std::string DescribeVerify(const VerifyResult& result, uint32_t word) {
  int delay = (word == 0 ? VELM_OPT_DEFAULT : word) & VELM_OPT_LAYER1 ? kCodecDelayLayerI
                                                                      : kCodecDelayLayerII;
  char text[200];
  if (std::isinf(result.snr_db)) {
    std::snprintf(text, sizeof text,
                  "SNR infinite (identical), largest difference 0 over %lld samples per channel "
                  "(after the codec delay of %d samples)",
                  static_cast<long long>(result.compared), delay);
  } else {
    std::snprintf(text, sizeof text,
                  "SNR %.1f dB, largest difference %d over %lld samples per channel (after the "
                  "codec delay of %d samples)",
                  result.snr_db, result.max_difference, static_cast<long long>(result.compared),
                  delay);
  }
  return text;
}

// An empty out_path means count only: the stream is decoded and checked in the same way, but
// nothing is written. The format fields of result are set before the output is opened, so they
// hold even when that fails.
bool DecodeStream(Plugin& decoder, const std::string& stream_path, int64_t stream_bytes,
                  const std::string& out_path, int out_format, const std::string& label,
                  Reporter& reporter, DecodeResult& result, std::string& error,
                  const TagFields* tags) {
  result = DecodeResult{};
  int32_t rate = 0, buffer_size = 0;
  int16_t bits = 0, channels = 0;
  double start = MonotonicSeconds();
  uint16_t handle =
      decoder.call.open_input(stream_path.c_str(), &rate, &bits, &channels, 0, &buffer_size);
  if (handle == 0) {
    error = DescribeRefusedStream(stream_path, DirPart(decoder.path) + "MPEG.DAT");
    return false;
  }
  // The frame arithmetic and the 16-bit writes below hold only for these formats.
  if (bits != 16 || (channels != 1 && channels != 2) || rate <= 0) {
    decoder.call.close_input(handle);
    error = "the decoder reported an unusable format (" + std::to_string(rate) + " Hz, " +
            std::to_string(channels) + " channels, " + std::to_string(bits) + " bits)";
    return false;
  }
  result.rate_hz = rate;
  result.channels = channels;
  result.estimate_bytes = decoder.call.file_size(handle);
  result.option_word = decoder.call.options(handle);
  char text[256] = {};
  decoder.call.options_string(handle, text);
  // Guarantees a terminator within the buffer before it is turned into a string.
  text[sizeof text - 1] = '\0';
  result.options_text = text;

  SNDFILE* out = nullptr;
  if (!out_path.empty()) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = out_format;
    // Asked before sf_open, so a format that cannot hold the stream leaves no file behind.
    if (!sf_format_check(&info)) {
      decoder.call.close_input(handle);
      error = "the output format cannot hold " + std::to_string(rate) + " Hz, " +
              std::to_string(channels) + " channels";
      return false;
    }
    out = sf_open(out_path.c_str(), SFM_WRITE, &info);
    if (out == nullptr) {
      decoder.call.close_input(handle);
      error = out_path + ": " + std::string(sf_strerror(nullptr));
      return false;
    }
    // Set before any audio is written, because not every format can take strings later.
    if (tags != nullptr) SetSoundFileStrings(out, *tags);
  }
  // A stream of 1000000 bytes may decode to 64000000 + 16777216 bytes. The fixed part keeps very
  // short streams from hitting the bound.
  const int64_t limit = stream_bytes * kMaxExpansion + (int64_t{1} << 24);
  int32_t request = buffer_size > 0 && buffer_size <= kMaxBlockBytes ? buffer_size : 4096;
  const int frame_bytes = channels * 2;
  // Room for one request and a partial sample frame left from the last.
  std::vector<unsigned char> buffer(static_cast<size_t>(request) + frame_bytes);
  std::vector<int16_t> samples(buffer.size() / 2);
  size_t pending = 0;
  bool ok = true;
  ProgressBegin(reporter, label);
  for (;;) {
    // New bytes go behind those left over. pending is below frame_bytes here, so a full request
    // always fits.
    int32_t got = decoder.call.read_input(handle, buffer.data() + pending, request);
    if (got == 0) break;
    if (got < 0 || got > request) {
      error = "the decoder answered " + std::to_string(got) + " to a request of " +
              std::to_string(request) + " bytes";
      ok = false;
      break;
    }
    result.decoded_bytes += got;
    if (result.decoded_bytes > limit) {
      error = "the decoder delivered more than " + std::to_string(limit) +
              " bytes, more than the stream can hold";
      ok = false;
      break;
    }
    pending += static_cast<size_t>(got);
    // With stereo, 4095 bytes give 4092 to write and 3 that move to the front for the next round.
    size_t whole = pending - pending % frame_bytes;
    if (out != nullptr && whole > 0) {
      sf_count_t frames = static_cast<sf_count_t>(whole / frame_bytes);
      // PCM from the decoder is little-endian, as the host's shorts are.
      std::memcpy(samples.data(), buffer.data(), whole);
      if (sf_writef_short(out, samples.data(), frames) != frames) {
        error = out_path + ": " + std::string(sf_strerror(out));
        ok = false;
        break;
      }
    }
    std::memmove(buffer.data(), buffer.data() + whole, pending - whole);
    pending -= whole;
    double fraction = result.estimate_bytes > 0
                          ? static_cast<double>(result.decoded_bytes) / result.estimate_bytes
                          : 0.0;
    // The estimate can be too low, so the bar is held at 99 % until the decoder answers 0.
    if (fraction > 0.99) fraction = 0.99;
    ProgressUpdate(reporter, fraction, AudioSeconds(result.decoded_bytes, rate, channels));
  }
  // This entry may be absent. It needs the open handle, so it must come before close_input.
  if (decoder.call.decoder_stats != nullptr)
    result.have_stats = decoder.call.decoder_stats(handle, &result.stats) == 1;
  decoder.call.close_input(handle);
  if (out != nullptr) {
    // Closing can still write data and the header, so its failure counts as a failed output. An
    // earlier error keeps its message.
    if (sf_close(out) != 0 && ok) {
      error = out_path + ": write failed when closing it";
      ok = false;
    }
  }
  // Leftover bytes only cause a notice; the decoding still counts as a success.
  if (ok && pending != 0) {
    ReportNotice(reporter, label + ": the decoder left " + std::to_string(pending) +
                               " bytes of an incomplete sample frame; dropped");
  }
  result.seconds = MonotonicSeconds() - start;
  ProgressEnd(reporter, ok, AudioSeconds(result.decoded_bytes, rate, channels));
  return ok;
}
