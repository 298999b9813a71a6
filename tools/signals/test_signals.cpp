/*
 * Synthesises repeatable PCM test signals and converts them to the byte layouts of 8-bit and
 * 16-bit input. Generate fills an interleaved buffer of doubles, one group of channel values per
 * period, and rounds it to 16 bits at the end; the plain sine goes through Sine instead. Noise
 * comes from fixed seeds and integer arithmetic. ToHostBytes and As8BitInput share one 8-bit
 * reduction, so the bytes and their 16-bit equivalent must be kept in step.
 */
#include "tools/signals/test_signals.h"

#include <algorithm>
#include <cmath>

namespace test_signals {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// xorshift64*: a fixed integer sequence, so noise is the same on every build.
struct Noise {
  uint64_t state;
  // Xorshift never leaves a state of 0; the added 1 makes seed 0 start from 1.
  explicit Noise(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Uniform in [-1, 1).
  double Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t v = state * 0x2545F4914F6CDD1Dull;
    // The shift leaves 53 bits, which a double holds exactly; scaling by 2/2^53 gives [0, 2)
    // before the subtraction.
    return static_cast<double>(v >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

int16_t ToSample(double v) {
  const double r = std::nearbyint(v);
  if (r >= 32767.0) return 32767;
  if (r <= -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

// Peak value for a level relative to full scale: 0 gives 32768, -20 gives 3276.8.
double Amplitude(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

// A second-order resonator (formant filter) with centre f and bandwidth bw.
struct Resonator {
  double y1 = 0.0, y2 = 0.0;
  // y1 and y2 carry the filter's past from call to call, so each channel and formant needs its own
  // instance. Coefficients are recomputed per sample, which lets f move. A positive bw keeps r
  // below 1 and the output decaying: 90 Hz at 48000 gives r of about 0.994.
  double Run(double x, double f, double bw, double rate) {
    const double r = std::exp(-3.141592653589793 * bw / rate);
    const double a1 = 2.0 * r * std::cos(kTwoPi * f / rate);
    const double a2 = -r * r;
    const double y = (1.0 - r) * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Program material for the long comparison: 10-second sections of decaying
// piano-like notes, a vibrato pad over soft noise, castanet-like bursts, a
// sweep, speech-like formant noise, and a final mix that fades to silence.
void Varied(std::vector<double>& out, int32_t rate, int channels, int32_t periods) {
  Noise noise(7);
  Resonator f1[2], f2[2];
  double glottal_phase = 0.0;
  const double fs = rate;
  static const double kNotes[] = {261.63, 329.63, 392.00, 523.25, 440.00, 349.23, 293.66, 196.00};
  for (int32_t n = 0; n < periods; ++n) {
    const double t = n / fs;
    const double section = std::fmod(t, 60.0);
    // The sections repeat every 60 s: t = 75 gives section 15, part 1 and tp 5.
    const int part = static_cast<int>(section / 10.0);
    const double tp = section - 10.0 * part;
    double ch[2] = {0.0, 0.0};
    const double white = noise.Next();
    // Both values are drawn in every period, whatever the section or channel count, so mono and
    // stereo runs use the same noise.
    const double white2 = noise.Next();
    // Piano-like notes: one note per 0.5 s, 8 harmonics, exponential decay.
    auto notes = [&](int c, double gain) {
      const int k = static_cast<int>(tp / 0.5);
      const double tn = tp - 0.5 * k;
      // The second channel plays three notes ahead and a fifth higher. At tp = 1.2, k is 2: 392 Hz
      // on the first, 349.23 x 1.5 Hz on the second.
      const double f0 = kNotes[(k + 3 * c) % 8] * (c == 0 ? 1.0 : 1.5);
      double v = 0.0;
      for (int h = 1; h <= 8; ++h) {
        // Harmonics near or above half the sample rate would alias to false tones.
        if (f0 * h > 0.45 * fs) break;
        v += std::sin(kTwoPi * f0 * h * tn) * std::exp(-tn * (3.0 + h)) / h;
      }
      return gain * v;
    };
    // Pad: three detuned tones with 5 Hz vibrato.
    auto pad = [&](int c, double gain) {
      const double vib = 1.0 + 0.004 * std::sin(kTwoPi * 5.0 * t);
      const double base = c == 0 ? 220.0 : 277.18;
      return gain *
             (std::sin(kTwoPi * base * vib * t) + 0.7 * std::sin(kTwoPi * base * 1.5 * vib * t) +
              0.5 * std::sin(kTwoPi * base * 2.0 * vib * t)) /
             2.2;
    };
    // Castanets: noise bursts with a sharp attack every 125 ms.
    auto castanets = [&](int c, double gain) {
      const double tb = std::fmod(tp + (c == 0 ? 0.0 : 0.031), 0.125);
      return gain * (c == 0 ? white : white2) * std::exp(-tb * 180.0);
    };
    // Sweep 50 Hz .. 16 kHz over the section (capped below Nyquist).
    auto sweep = [&](int c, double gain) {
      const double f_end = std::min(16000.0, 0.45 * fs);
      const double k = std::log(f_end / 50.0) / 10.0;
      // This is the integral of the rising frequency 50 x exp(k x tp), which reaches f_end at tp =
      // 10.
      const double phase = kTwoPi * 50.0 * (std::exp(k * tp) - 1.0) / k;
      return gain * std::sin(phase + (c == 0 ? 0.0 : 1.0));
    };
    // Speech-like: glottal pulses through two moving formants, 4 Hz syllables.
    auto speech = [&](int c, double gain, double excitation) {
      const double f_a = 500.0 + 300.0 * std::sin(kTwoPi * 0.7 * t);
      const double f_b = 1500.0 + 700.0 * std::sin(kTwoPi * 0.45 * t + c);
      const double env = 0.5 - 0.5 * std::cos(kTwoPi * 4.0 * tp);
      const double y =
          f1[c].Run(excitation, f_a, 90.0, fs) + 0.6 * f2[c].Run(excitation, f_b, 140.0, fs);
      return gain * env * y;
    };
    const double pitch = 120.0 + 30.0 * std::sin(kTwoPi * 0.3 * t);
    // Accumulating phase keeps the pulse train continuous while the pitch moves. It advances once
    // per period, outside the channel loop, or the pulses would come twice as fast. A steady 120
    // Hz at 48000 would give a pulse every 400 periods.
    glottal_phase += pitch / fs;
    double excitation = 0.1 * white;
    if (glottal_phase >= 1.0) {
      glottal_phase -= 1.0;
      excitation += 8.0;
    }
    for (int c = 0; c < 2; ++c) {
      switch (part) {
        case 0:
          ch[c] = notes(c, 0.5);
          break;
        case 1:
          ch[c] = pad(c, 0.45) + 0.05 * (c == 0 ? white : white2);
          break;
        case 2:
          ch[c] = castanets(c, 0.6) + 0.05 * std::sin(kTwoPi * 660.0 * t);
          break;
        case 3:
          ch[c] = sweep(c, 0.35);
          break;
        case 4:
          ch[c] = speech(c, 0.9, excitation);
          break;
        default: {
          // Full level up to 8 s, half at 8.75 s, and silence from 9.5 s to the section's end.
          const double fade = tp < 8.0 ? 1.0 : std::max(0.0, (9.5 - tp) / 1.5);
          ch[c] = fade *
                  (notes(c, 0.25) + pad(c, 0.2) + castanets(c, 0.2) + speech(c, 0.4, excitation));
          break;
        }
      }
    }
    if (channels == 1) {
      // Mono is the average of both channels, which is why the loop above computes two regardless
      // of channels.
      out[n] = 0.5 * (ch[0] + ch[1]) * 32768.0 * 0.7;
    } else {
      out[2 * n] = ch[0] * 32768.0 * 0.7;
      out[2 * n + 1] = ch[1] * 32768.0 * 0.7;
    }
  }
}

}  // namespace

// A new kind needs an entry here as well as a case in KindName and in Generate.
const std::vector<Kind>& AllKinds() {
  static const std::vector<Kind> kinds = {Kind::kSine1k,  Kind::kSweep,      Kind::kNoise,
                                          Kind::kSilence, Kind::kTransients, Kind::kStereoMix,
                                          Kind::kSquare,  Kind::kVaried};
  return kinds;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kSine1k:
      return "sine1k";
    case Kind::kSweep:
      return "sweep";
    case Kind::kNoise:
      return "noise";
    case Kind::kSilence:
      return "silence";
    case Kind::kTransients:
      return "transients";
    case Kind::kStereoMix:
      return "stereomix";
    case Kind::kSquare:
      return "square";
    case Kind::kVaried:
      return "varied";
  }
  return "unknown";
}

std::vector<int16_t> Sine(double frequency_hz, double level_dbfs, int32_t rate_hz, int channels,
                          int32_t periods) {
  std::vector<int16_t> out(static_cast<size_t>(periods) * channels);
  const double a = Amplitude(level_dbfs);
  for (int32_t n = 0; n < periods; ++n) {
    // The phase is computed from n rather than accumulated, so rounding errors do not build up
    // over a long signal.
    const int16_t v = ToSample(a * std::sin(kTwoPi * frequency_hz * n / rate_hz));
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(n) * channels + c] = v;
  }
  return out;
}

std::vector<int16_t> Generate(Kind kind, int32_t rate_hz, int channels, int32_t periods) {
  // Returned early, so the kSine1k case in the switch does no work; kSilence keeps the buffer's
  // zeros.
  if (kind == Kind::kSine1k) return Sine(1000.0, -6.0, rate_hz, channels, periods);
  const size_t count = static_cast<size_t>(periods) * channels;
  std::vector<double> v(count, 0.0);
  const double fs = rate_hz;
  switch (kind) {
    case Kind::kSine1k:
    case Kind::kSilence:
      break;
    case Kind::kSweep: {
      const double a = Amplitude(-9.0);
      const double f0 = 40.0, f1 = 0.45 * fs;
      const double dur = periods / fs;
      // Chosen so that f0 x exp(k x dur) equals f1: the sweep spans the whole signal, whatever its
      // length.
      const double k = std::log(f1 / f0) / dur;
      for (int32_t n = 0; n < periods; ++n) {
        const double t = n / fs;
        const double s = a * std::sin(kTwoPi * f0 * (std::exp(k * t) - 1.0) / k);
        for (int c = 0; c < channels; ++c) v[static_cast<size_t>(n) * channels + c] = s;
      }
      break;
    }
    case Kind::kNoise: {
      // Uniform noise in [-1, 1) has RMS 1/sqrt(3); scale to -12 dBFS RMS.
      const double a = Amplitude(-12.0) * 1.7320508075688772;
      Noise noise(1);
      // Every sample draws its own value, so the channels carry different noise.
      for (size_t i = 0; i < count; ++i) v[i] = a * noise.Next();
      break;
    }
    case Kind::kTransients: {
      const double a = Amplitude(-3.0);
      const double tone = Amplitude(-40.0);
      Noise noise(3);
      // A click every 93 ms, or 4464 periods at 48000; each fades by a factor e per 2 ms.
      const int32_t period = static_cast<int32_t>(0.093 * fs);
      for (int32_t n = 0; n < periods; ++n) {
        const int32_t since = n % period;
        const double click = a * std::exp(-since / (0.002 * fs)) * noise.Next();
        const double base = tone * std::sin(kTwoPi * 300.0 * n / fs);
        for (int c = 0; c < channels; ++c) v[static_cast<size_t>(n) * channels + c] = click + base;
      }
      break;
    }
    case Kind::kStereoMix: {
      Noise noise(5);
      for (int32_t n = 0; n < periods; ++n) {
        const double t = n / fs;
        const double left =
            Amplitude(-12.0) * (std::sin(kTwoPi * 440.0 * t) + std::sin(kTwoPi * 554.37 * t) +
                                std::sin(kTwoPi * 659.25 * t));
        const double right =
            Amplitude(-10.0) * std::sin(kTwoPi * 3000.0 * t) + Amplitude(-30.0) * noise.Next();
        if (channels == 1) {
          v[n] = 0.5 * (left + right);
        } else {
          v[2 * static_cast<size_t>(n)] = left;
          v[2 * static_cast<size_t>(n) + 1] = right;
        }
      }
      break;
    }
    case Kind::kSquare: {
      // Half a cycle in whole periods: 48 at 48000 gives exactly 500 Hz, 44 at 44100 about 501.
      // The rate must be at least 1000, or the division below is by zero.
      const int32_t half = static_cast<int32_t>(fs / 1000.0);  // 500 Hz
      for (int32_t n = 0; n < periods; ++n) {
        const double s = (n / half) % 2 == 0 ? 32767.0 : -32768.0;
        for (int c = 0; c < channels; ++c) v[static_cast<size_t>(n) * channels + c] = s;
      }
      break;
    }
    case Kind::kVaried:
      Varied(v, rate_hz, channels, periods);
      break;
  }
  std::vector<int16_t> out(count);
  // Clipping happens only here, after all mixing in doubles.
  for (size_t i = 0; i < count; ++i) out[i] = ToSample(v[i]);
  return out;
}

std::vector<unsigned char> ToHostBytes(const std::vector<int16_t>& samples, int bits) {
  std::vector<unsigned char> out;
  // 8-bit output is unsigned with silence at 128: -32768 gives 0, -1 gives 127 and 32767 gives
  // 255. Any other bits value yields 16-bit samples, low byte first.
  if (bits == 8) {
    out.reserve(samples.size());
    for (int16_t s : samples)
      out.push_back(static_cast<unsigned char>(((static_cast<uint16_t>(s) >> 8) + 128) & 0xFF));
  } else {
    out.reserve(samples.size() * 2);
    for (int16_t s : samples) {
      const uint16_t u = static_cast<uint16_t>(s);
      out.push_back(static_cast<unsigned char>(u & 0xFF));
      out.push_back(static_cast<unsigned char>(u >> 8));
    }
  }
  return out;
}

std::vector<int16_t> As8BitInput(const std::vector<int16_t>& samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const int u = ((static_cast<uint16_t>(samples[i]) >> 8) + 128) & 0xFF;
    // Returns the kept high byte to 16-bit scale: 1000 becomes byte 131 and then 768.
    out[i] = static_cast<int16_t>((u - 128) * 256);
  }
  return out;
}

}  // namespace test_signals
