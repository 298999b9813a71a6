/*
 * Loads the plug-in, binds its exports to function pointers and supplies the streams the tests
 * feed through them. A Subdec must outlive the inputs opened with it; DecodeFile runs one input
 * from open to close, while Open leaves the close to the caller. Streams come either from a header
 * turned into bytes by SilentFrame or from a generated signal handed to an external encoder
 * through files in a temporary directory. FrameOffsets walks finished streams with the same length
 * formula that sizes the assembled frames.
 */
#include "subdec_fixture.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "common/crc.h"
#include "common/frame_info.h"
#include "common/table_file.h"

namespace subdec_test {

namespace {

// F is deduced from the pointer member passed in, so the cast takes its type from the export's
// declaration. A missing name throws at once, instead of leaving a null pointer for a later call.
template <class F>
void Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (function == nullptr) throw std::runtime_error(std::string("missing export ") + name);
}

}  // namespace

Subdec::Subdec(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here and not in the middle of a test. RTLD_LOCAL
  // keeps the plug-in's symbols from serving libraries loaded later.
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  Resolve(library, "QUERYVELMFILTER", query);
  Resolve(library, "FILTERUNDERSTANDSFORMAT", understands);
  Resolve(library, "OPENFILTERINPUT", open);
  Resolve(library, "READFILTERINPUT", read);
  Resolve(library, "CLOSEFILTERINPUT", close);
  Resolve(library, "FILTERGETFILESIZE", file_size);
  Resolve(library, "FILTEROPTIONS", options);
  Resolve(library, "FILTEROPTIONSSTRING", options_text);
  Resolve(library, "OPENFILTEROUTPUT", open_output);
  Resolve(library, "WRITEFILTEROUTPUT", write_output);
  Resolve(library, "CLOSEFILTEROUTPUT", close_output);
  Resolve(library, "FILTERCANWRITESPECIAL", can_write_special);
  Resolve(library, "FILTERCANREADSPECIAL", can_read_special);
  Resolve(library, "FILTERWRITESPECIAL", write_special);
  Resolve(library, "FILTERREADSPECIAL", read_special);
  Resolve(library, "PlatformBlocksInUse", blocks_in_use);
  Resolve(library, "PlatformSetDebugSink", set_debug_sink);
  Resolve(library, "PlatformDecoderStats", stats);
}

Subdec::~Subdec() {
  // After this the function pointers are no longer usable, so inputs have to be closed before.
  if (library != nullptr) dlclose(library);
}

Opened Open(Subdec& dec, const std::string& path) {
  Opened o;
  // The input stays open on success, and the caller must close it before another open can succeed.
  o.handle = dec.open(path.c_str(), &o.sample_rate, &o.bits, &o.channels, 0, &o.buffer_size);
  return o;
}

Decoded DecodeFile(Subdec& dec, const std::string& path, int32_t chunk) {
  Decoded d;
  d.handle = dec.open(path.c_str(), &d.sample_rate, &d.bits, &d.channels, 0, &d.buffer_size);
  // A refused open returns with no reads and no PCM, so tests check the handle before they look at
  // the rest.
  if (d.handle == 0) return d;
  d.estimated_size = dec.file_size(d.handle);
  d.option_word = dec.options(d.handle);
  char text[256] = {0};
  dec.options_text(d.handle, text);
  d.options_text = text;
  // A zero or negative chunk still gets a one-byte buffer, so that data() is a real address; the
  // request itself is passed on unchanged.
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk > 0 ? chunk : 1));
  std::vector<unsigned char> bytes;
  // The bound ends the loop even if the plug-in never returns 0.
  for (int i = 0; i < 10000000; ++i) {
    const int32_t n = dec.read(d.handle, buffer.data(), chunk);
    // Recorded before the end check, so the final 0 is part of reads.
    d.reads.push_back(n);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  // Converted once from the joined bytes, because a chunk of odd size can end in the middle of a
  // sample.
  d.pcm = Samples(bytes);
  // Taken while the handle is still open. The handle kept in d afterwards serves as a sign of
  // success and can no longer be read from.
  dec.stats(d.handle, &d.stats);
  dec.close(d.handle);
  return d;
}

// ---- Assembled frames ----------------------------------------------------------

FrameHeader Header(int layer, int bitrate_index, int sampling_frequency, int mode, bool crc) {
  // Value initialisation zeroes the fields not set below, such as padding, mode extension and
  // emphasis.
  FrameHeader h{};
  h.id = 1;
  h.layer = static_cast<int16_t>(layer);
  h.crc_present = crc ? 1 : 0;
  h.bitrate_index = static_cast<int16_t>(bitrate_index);
  h.sampling_frequency = static_cast<int16_t>(sampling_frequency);
  h.mode = static_cast<int16_t>(mode);
  return h;
}

// Both divisions round down before padding is added. At 192 kbit/s and 44.1 kHz, Layer II gives
// 626 bytes, or 627 with padding.
int FrameLength(const FrameHeader& h) {
  const int kbps = BitrateKbps(h.layer, h.bitrate_index);
  const double khz = SampleRateKhz(h.sampling_frequency);
  if (kbps == 0 || khz == 0.0) return 0;
  const int hz = static_cast<int>(khz * 1000.0);
  if (h.layer == 1) return (12000 * kbps / hz + h.padding_bit) * 4;
  return 144000 * kbps / hz + h.padding_bit;
}

std::vector<uint8_t> HeaderBytes(const FrameHeader& h) {
  // The layer is stored as 4 minus its number, and the protection bit is inverted: 1 means no CRC.
  // The default header of Header() becomes FF FD A0 00.
  return {0xFF,
          static_cast<uint8_t>(0xF0 | (h.id & 1) << 3 | ((4 - h.layer) & 3) << 1 | (h.crc_present ? 0 : 1)),
          static_cast<uint8_t>((h.bitrate_index & 15) << 4 | (h.sampling_frequency & 3) << 2 |
                               (h.padding_bit & 1) << 1 | (h.private_bit & 1)),
          static_cast<uint8_t>((h.mode & 3) << 6 | (h.mode_extension & 3) << 4 | (h.copyright & 1) << 3 |
                               (h.original & 1) << 2 | (h.emphasis & 3))};
}

std::vector<uint8_t> SilentFrame(const FrameHeader& h, int length) {
  // A free-format header has no computed length, so the caller must pass one; otherwise the resize
  // at the end would leave an empty frame.
  if (length == 0) length = FrameLength(h);
  std::vector<uint8_t> frame = HeaderBytes(h);
  if (h.crc_present) {
    // The CRC of all-zero allocations, from the common layer with the
    // repository's allocation tables.
    static const bool indexed = LoadTableIndex(test_support::SourceDataFile().c_str()) == 0;
    if (!indexed) throw std::runtime_error("MPEG.DAT");
    FrameHeader copy = h;
    FrameInfo info{};
    info.header = &copy;
    info.table_number = -1;
    // Has to come before the CRC functions, which take the derived info as input.
    DeriveFrameInfo(info);
    int16_t allocation[2][32] = {};
    int16_t scfsi[2][32] = {};
    uint16_t crc = 0;
    if (h.layer == 1)
      LayerICrc(info, allocation, crc);
    else
      LayerIICrc(info, allocation, scfsi, crc);
    ReleaseAllocTable(info);
    // The CRC word goes high byte first, directly after the four header bytes.
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  }
  // The zero fill supplies the allocations the CRC was computed for and pads the frame to its full
  // length.
  frame.resize(static_cast<size_t>(length), 0);
  return frame;
}

// ---- Peer streams ----------------------------------------------------------------

std::vector<int16_t> TestSignal(int sample_rate, int channels, double seconds, uint32_t seed) {
  // A fixed seed repeats the same signal within one build. The standard does not fix the algorithm
  // of normal_distribution, so another library may give other samples, and expected values should
  // not be hard-coded.
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 600.0);
  const int frames = static_cast<int>(sample_rate * seconds);
  std::vector<int16_t> pcm;
  pcm.reserve(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    for (int c = 0; c < channels; ++c) {
      // The tones differ by channel, 330 and 2500 Hz on the first, 550 and 3200 Hz on the second,
      // so swapped or mixed channels change the result.
      const double tone = 6000.0 * std::sin(2 * M_PI * (330.0 + 220.0 * c) * t) +
                          3000.0 * std::sin(2 * M_PI * (2500.0 + 700.0 * c) * t);
      // No clamping is needed: the tones peak at 9000, and the noise would have to exceed 39 times
      // its deviation of 600 to leave the 16-bit range.
      pcm.push_back(static_cast<int16_t>(std::lround(tone + noise(random))));
    }
  }
  return pcm;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& pcm, int sample_rate,
              int channels) {
  std::vector<unsigned char> bytes;
  // Writes by shifting, so the file is little-endian whatever the byte order of the host.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  };
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own eight bytes: 4 for WAVE, 24 for the format chunk and 8 for
  // the data chunk's header make 36.
  put32(36 + data);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(1);
  put16(static_cast<uint16_t>(channels));
  put32(static_cast<uint32_t>(sample_rate));
  // Bytes per second, for example 176400 for 44.1 kHz stereo.
  put32(static_cast<uint32_t>(sample_rate * channels * 2));
  put16(static_cast<uint16_t>(channels * 2));
  put16(16);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put32(data);
  for (int16_t s : pcm) put16(static_cast<uint16_t>(s));
  test_support::WriteFileBytes(path, bytes);
}

std::vector<uint8_t> Twolame(const test_support::TempDir& dir, const std::string& arguments,
                             int sample_rate, int channels, double seconds, uint32_t seed) {
  // Numbers the files, so that several calls on one directory do not overwrite each other's input
  // and output.
  static int counter = 0;
  const std::string stem = dir.file("twolame" + std::to_string(++counter));
  WriteWav(stem + ".wav", TestSignal(sample_rate, channels, seconds, seed), sample_rate, channels);
  // The paths are quoted but the arguments are not, so the shell splits them into separate
  // options.
  const std::string command =
      "twolame --quiet " + arguments + " '" + stem + ".wav' '" + stem + ".mp2' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const std::vector<unsigned char> bytes = test_support::ReadFileBytes(stem + ".mp2");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Mp2enc(const test_support::TempDir& dir, int layer, int kbps, int sample_rate,
                            int channels, double seconds, uint32_t seed) {
  static int counter = 0;
  const std::string stem = dir.file("mp2enc" + std::to_string(++counter));
  const std::vector<int16_t> pcm = TestSignal(sample_rate, channels, seconds, seed);
  std::vector<unsigned char> raw;
  // Raw samples carry no header, so the command line below has to state rate, channels and width.
  // They are written low byte first.
  for (int16_t v : pcm) {
    raw.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFF));
    raw.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
  }
  test_support::WriteFileBytes(stem + ".raw", raw);
  const std::string command = "mp2enc -v 0 -R " + std::to_string(sample_rate) + "," + std::to_string(channels) +
                              ",16 -b " + std::to_string(kbps) + " -l " + std::to_string(layer) + " -r " +
                              std::to_string(sample_rate) + (channels == 1 ? " -m" : " -s") + " -o '" + stem +
                              ".mp2' < '" + stem + ".raw' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const std::vector<unsigned char> bytes = test_support::ReadFileBytes(stem + ".mp2");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool Mpg123(const test_support::TempDir& dir, const std::string& path, std::vector<int16_t>& pcm) {
  // The name is the same on each call, so a later call on this directory replaces the file; the
  // samples are read into pcm before returning.
  const std::string raw = dir.file("mpg123.raw");
  const std::string command = "mpg123 -q -s '" + path + "' > '" + raw + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  pcm = Samples(test_support::ReadFileBytes(raw));
  return true;
}

bool Madplay(const test_support::TempDir& dir, const std::string& path, std::vector<int16_t>& pcm) {
  const std::string raw = dir.file("madplay.raw");
  const std::string command = "madplay -q -d -b 16 -o raw:'" + raw + "' '" + path + "' >/dev/null 2>&1";
  // On failure pcm keeps what it held before, so callers must check the result first.
  if (std::system(command.c_str()) != 0) return false;
  pcm = Samples(test_support::ReadFileBytes(raw));
  return true;
}

std::vector<size_t> FrameOffsets(const std::vector<uint8_t>& stream) {
  std::vector<size_t> offsets;
  size_t at = 0;
  while (at + 4 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xF0) == 0xF0) {
    FrameHeader h{};
    // Undoes the coding in HeaderBytes: for a second byte of FD the two layer bits are 2, and 4 -
    // 2 gives Layer II.
    h.layer = static_cast<int16_t>(4 - ((stream[at + 1] >> 1) & 3));
    h.bitrate_index = static_cast<int16_t>(stream[at + 2] >> 4);
    h.sampling_frequency = static_cast<int16_t>((stream[at + 2] >> 2) & 3);
    h.padding_bit = static_cast<int16_t>((stream[at + 2] >> 1) & 1);
    const int length = FrameLength(h);
    // A length of 0 would keep the loop at the same offset forever. Free-format streams therefore
    // give no offsets at all.
    if (length == 0) break;
    // Recorded without checking that the whole frame is present, so a last frame cut short still
    // counts.
    offsets.push_back(at);
    at += static_cast<size_t>(length);
  }
  return offsets;
}

std::string HexText(const std::vector<uint8_t>& stream) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < stream.size(); ++i) {
    text += digits[stream[i] >> 4];
    text += digits[stream[i] & 15];
    // Breaks the line after 32 bytes. A stream whose size is a multiple of 32 ends with an
    // additional empty line from the return below.
    if (i % 32 == 31) text += "\r\n";
  }
  return text + "\r\n";
}

std::vector<int16_t> Samples(const std::vector<unsigned char>& bytes) {
  std::vector<int16_t> samples;
  // Writing the bound as b + 1 keeps it right for empty input and drops an odd last byte. The
  // bytes 34 12 give 0x1234.
  for (size_t b = 0; b + 1 < bytes.size(); b += 2)
    samples.push_back(static_cast<int16_t>(bytes[b] | (bytes[b + 1] << 8)));
  return samples;
}

}  // namespace subdec_test
