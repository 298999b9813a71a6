/*
 * Reads an audio input through libsndfile and leaves it as raw 16-bit samples in a work file.
 * ReadInputFormat opens the input just to describe it, while ConvertInput opens it afresh and does
 * the work. Input that already fits the plan is copied as integers. Other input passes as doubles
 * through channel mix, optional soxr resampling and DitherTo16, block by block. The handles are
 * owned by unique_ptr, so early error returns close them too, and errors travel back as text
 * beside a false result.
 */
#include "host/audio_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little,
              "the prepared PCM is written in the host's byte order, which must be little-endian");

constexpr sf_count_t kChunkFrames = 4096;

struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

// The result of fclose is dropped here, so a writer has to flush and check the stream before the
// handle goes out of scope.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// soxr_t is itself a pointer type, which is why the alias below strips the pointer before handing
// the type to unique_ptr.
struct SoxrCloser {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using SoxrPtr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrCloser>;

// A raw file has no header, so rate, channels and sample format must be filled in before sf_open.
// For other files libsndfile fills info itself and expects the format field to be zero on entry.
// Bit depths other than 8, 16 and 24 are taken as 32.
SndFilePtr OpenInput(const std::string& path, const std::optional<RawFormat>& raw, SF_INFO& info,
                     std::string& error, const std::string& shown) {
  info = SF_INFO{};
  if (raw) {
    info.samplerate = raw->rate_hz;
    info.channels = raw->channels;
    int subtype = raw->bits == 8    ? SF_FORMAT_PCM_U8
                  : raw->bits == 16 ? SF_FORMAT_PCM_16
                  : raw->bits == 24 ? SF_FORMAT_PCM_24
                                    : SF_FORMAT_PCM_32;
    info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // No handle exists after a failed open; passing null asks libsndfile for the error of the last
    // failed open.
    error = shown + ": unreadable format: " + sf_strerror(nullptr);
    return nullptr;
  }
  return SndFilePtr(file);
}

// Sample formats that lose bits when read as 16-bit integers.
bool IsWide(int format) {
  // The mask removes the container and byte-order bits, so a 24-bit WAV and a 24-bit AIFF match
  // the same case. The lossy codecs are listed because their decoders produce values finer than 16
  // bits.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

// libsndfile looks up the container and the sample coding separately, each by its own part of the
// format word. A part it cannot name is left out, and the text is empty if neither is known.
std::string FormatName(int format) {
  SF_FORMAT_INFO major{};
  major.format = format & SF_FORMAT_TYPEMASK;
  SF_FORMAT_INFO sub{};
  sub.format = format & SF_FORMAT_SUBMASK;
  std::string text;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name)
    text = major.name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) {
    if (!text.empty()) text += ", ";
    text += sub.name;
  }
  return text;
}

// A short write counts as failure. Success means that stdio took the data, not that it reached the
// disk; ConvertInput's final flush settles that.
bool WriteSamples(FILE* out, const int16_t* samples, size_t count, const std::string& path,
                  std::string& error) {
  if (count != 0 && std::fwrite(samples, sizeof(int16_t), count, out) != count) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// The generator advances twice per sample, so the output depends on the order in which samples are
// passed in. The state must not be zero, because the shifts and xors would then keep it at zero.
int16_t DitherTo16(DitherState& dither, double value, int64_t& clipped) {
  auto next_uniform = [&dither]() {
    // xorshift64*: integer steps, so the dither is the same on every build.
    dither.state ^= dither.state >> 12;
    dither.state ^= dither.state << 25;
    dither.state ^= dither.state >> 27;
    uint64_t r = dither.state * 0x2545F4914F6CDD1Dull;
    // Dropping 11 bits leaves 53, which a double holds exactly; scaling by 2^-53 gives a value
    // from 0 up to but not including 1.
    return static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);
  };
  // A NaN from a floating-point file becomes silence rather than undefined
  // behaviour in the conversion below.
  if (std::isnan(value)) value = 0.0;
  // Two statements fix which draw comes first. Within one expression the order of the calls would
  // be unspecified, and the sign of the noise could differ between builds.
  double first = next_uniform();
  double second = next_uniform();
  // The noise lies between -1 and 1 with mean zero. For example, 100.3 with draws 0.75 and 0.25
  // becomes 100.8, which rounds to 101.
  double dithered = value + (first - second);
  double rounded = std::floor(dithered + 0.5);
  // The range test works on the rounded double, since converting an out-of-range value to int16_t
  // is undefined. Infinities end here as well. A full-scale 1.0 arrives as 32768 and is clipped
  // unless the noise pulls it below 32767.5.
  if (rounded > 32767.0) {
    ++clipped;
    return 32767;
  }
  if (rounded < -32768.0) {
    ++clipped;
    return -32768;
  }
  return static_cast<int16_t>(rounded);
}

bool ReadInputFormat(const std::string& path, const std::string& shown,
                     const std::optional<RawFormat>& raw, InputFormat& format, std::string& error) {
  SF_INFO info{};
  SndFilePtr file = OpenInput(path, raw, info, error, shown);
  if (!file) return false;
  format.rate_hz = info.samplerate;
  format.channels = info.channels;
  format.frames = info.frames;
  format.wide = IsWide(info.format);
  format.format_name = FormatName(info.format);
  return true;
}

// The caller sets pcm.path; the other fields are filled here, with bytes set only on success. A
// failure part way can leave an incomplete work file behind.
bool ConvertInput(const std::string& path, const std::string& shown,
                  const std::optional<RawFormat>& raw, const ConvertPlan& plan, PcmFile& pcm,
                  std::string& error) {
  SF_INFO info{};
  SndFilePtr in = OpenInput(path, raw, info, error, shown);
  if (!in) return false;
  // Created after the input has opened, so an unreadable input does not truncate an existing work
  // file.
  FilePtr out(std::fopen(pcm.path.c_str(), "wb"));
  if (!out) {
    error = pcm.path + ": cannot create the work file";
    return false;
  }
  const int in_channels = info.channels;
  const int out_channels = plan.target_channels;
  pcm.rate_hz = plan.target_rate_hz;
  pcm.channels = static_cast<int16_t>(out_channels);
  pcm.frames = 0;
  pcm.clipped = 0;

  // One mismatch is enough for the floating-point path. A 16-bit file that merely needs mixing is
  // dithered too, because the mean of several channels can fall between two 16-bit steps.
  bool exact =
      !IsWide(info.format) && info.samplerate == plan.target_rate_hz && in_channels == out_channels;
  if (exact) {
    // 8- and 16-bit input at an encoder rate goes through unchanged.
    std::vector<int16_t> block(static_cast<size_t>(kChunkFrames) * in_channels);
    for (;;) {
      // The count is in frames, so a stereo block of 4096 frames fills 8192 samples.
      sf_count_t got = sf_readf_short(in.get(), block.data(), kChunkFrames);
      if (got <= 0) break;
      if (!WriteSamples(out.get(), block.data(), static_cast<size_t>(got) * in_channels, pcm.path,
                        error))
        return false;
      pcm.frames += got;
    }
  } else {
    SoxrPtr resampler;
    if (info.samplerate != plan.target_rate_hz) {
      soxr_error_t soxr_error = nullptr;
      soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
      soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      // One thread: the resampled samples must not depend on scheduling.
      soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
      // Built for the output channel count because mixing comes before resampling.
      resampler.reset(soxr_create(info.samplerate, plan.target_rate_hz, out_channels, &soxr_error,
                                  &io, &quality, &runtime));
      if (!resampler || soxr_error != nullptr) {
        error = shown + ": cannot resample from " + std::to_string(info.samplerate) +
                " Hz: " + (soxr_error != nullptr ? soxr_error : "unknown error");
        return false;
      }
    }
    double ratio = static_cast<double>(plan.target_rate_hz) / info.samplerate;
    // Input chunks small enough that one chunk's output stays near 4096
    // frames, whatever the ratio (a raw input may claim a rate of 1 Hz).
    sf_count_t chunk = kChunkFrames;
    // From 44100 to 48000 Hz the ratio is about 1.088, so chunk is 3763 and out_room 4096 + 64 =
    // 4160 frames. From 1 Hz to 48000 Hz the quotient truncates to 0, and chunk is raised to 1 so
    // that reading still advances.
    if (ratio > 1.0)
      chunk = static_cast<sf_count_t>(kChunkFrames / ratio) > 0
                  ? static_cast<sf_count_t>(kChunkFrames / ratio)
                  : 1;
    size_t out_room = static_cast<size_t>(std::ceil(static_cast<double>(chunk) * ratio)) + 64;
    std::vector<double> block(static_cast<size_t>(chunk) * in_channels);
    std::vector<double> mixed(static_cast<size_t>(chunk) * out_channels);
    std::vector<double> resampled(out_room * out_channels);
    std::vector<int16_t> samples(out_room * out_channels > mixed.size() ? out_room * out_channels
                                                                        : mixed.size());
    DitherState dither;
    // Scales full scale 1.0 to 16-bit steps. The dither state is captured by reference, so the
    // noise runs on across blocks instead of restarting.
    auto emit = [&](const double* values, size_t frames) {
      size_t count = frames * static_cast<size_t>(out_channels);
      for (size_t i = 0; i < count; ++i)
        samples[i] = DitherTo16(dither, values[i] * 32768.0, pcm.clipped);
      pcm.frames += static_cast<int64_t>(frames);
      return WriteSamples(out.get(), samples.data(), count, pcm.path, error);
    };
    bool input_done = false;
    while (!input_done) {
      sf_count_t got = sf_readf_double(in.get(), block.data(), chunk);
      if (got <= 0) {
        // The pass is finished with zero frames instead of leaving the loop, since the resampler
        // may still hold samples.
        input_done = true;
        got = 0;
      }
      size_t frames = static_cast<size_t>(got);
      // Channel mix: the mean of all input channels, summed in channel order.
      if (in_channels == out_channels) {
        std::copy(block.begin(), block.begin() + frames * in_channels, mixed.begin());
      } else {
        // Writes one value per frame, so this branch fits a single-channel target. Samples 0.5 and
        // -0.1 give 0.2; dividing by the channel count keeps the mean within the input's range.
        for (size_t f = 0; f < frames; ++f) {
          double sum = 0.0;
          for (int c = 0; c < in_channels; ++c) sum += block[f * in_channels + c];
          mixed[f] = sum / in_channels;
        }
      }
      if (!resampler) {
        if (frames > 0 && !emit(mixed.data(), frames)) return false;
        continue;
      }
      // Feed the block (or, at the end, nothing: soxr then drains its delay line).
      size_t fed = 0;
      // soxr may take just part of the block when its output room fills, so fed moves on by what
      // it used. After the end of input, the loop repeats until a call yields nothing.
      do {
        size_t used = 0, made = 0;
        soxr_error_t soxr_error =
            soxr_process(resampler.get(), input_done ? nullptr : mixed.data() + fed * out_channels,
                         input_done ? 0 : frames - fed, &used, resampled.data(), out_room, &made);
        if (soxr_error != nullptr) {
          error = shown + ": resampling failed: " + soxr_error;
          return false;
        }
        fed += used;
        if (made > 0 && !emit(resampled.data(), made)) return false;
        if (input_done && made == 0) break;
      } while (input_done || fed < frames);
    }
  }
  // Buffered data may fail to reach a full disk only now, so this check must precede success.
  if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
    error = pcm.path + ": " + std::strerror(errno);
    return false;
  }
  pcm.bytes = pcm.frames * out_channels * 2;
  return true;
}
