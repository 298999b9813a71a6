/*
 * Drives the two plug-ins and the external peer codecs over PCM or stream files, then measures
 * what comes back. Encoders yield a stream that WalkFrames cuts into frames, and CheckLayerICrc
 * reads the bytes through that frame list. Decoders yield a Pcm of interleaved doubles on the
 * 16-bit scale, whatever sample format the program wrote, so BestDelay and the SNR measures can
 * compare them directly. A delay from BestDelay is meant to be passed on to SnrDb or
 * SegmentalSnrDb. The loaded libraries and the captured debug text are process-wide, and each
 * plug-in run clears that text first, so two plug-in runs must not overlap.
 */
#include "interop/interop_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "velm_filter.h"

extern char** environ;

namespace interop {
namespace {

// ---- The plug-ins ------------------------------------------------------------

std::string& SinkText() {
  // A function-local static is built on first use, so the sink can be called as soon as a plug-in
  // is loaded, whatever the order of static initialisation.
  static std::string text;
  return text;
}
// Appends without adding a line break, so a message that arrives in several pieces stays joined in
// the debug text.
void Sink(const char* text) { SinkText() += text; }

// Signatures from the ABI header; the functions are resolved with dlsym.
using SetSinkFn = decltype(&PlatformSetDebugSink);
using BlocksFn = decltype(&PlatformBlocksInUse);
using OpenOutFn = decltype(&OPENFILTEROUTPUT);
using WriteOutFn = decltype(&WRITEFILTEROUTPUT);
using CloseOutFn = decltype(&CLOSEFILTEROUTPUT);
using OpenInFn = decltype(&OPENFILTERINPUT);
using ReadInFn = decltype(&READFILTERINPUT);
using CloseInFn = decltype(&CLOSEFILTERINPUT);
using OptionsFn = decltype(&FILTEROPTIONS);
using StatsFn = decltype(&PlatformDecoderStats);

// A null handle with an empty error means "not tried yet". Load fills in one or the other, and
// Resolve may later add an error to a library that did load.
struct Library {
  void* handle = nullptr;
  std::string error;
};

// Each plug-in is loaded once per process and stays loaded, as in a host.
Library& Load(const char* file) {
  static Library encoder, decoder;
  // Any name other than subenc.so selects the decoder slot.
  Library& lib = std::strcmp(file, "subenc.so") == 0 ? encoder : decoder;
  // The test on the error text makes a failed load final: later calls return the same message
  // instead of trying dlopen again.
  if (lib.handle == nullptr && lib.error.empty()) {
    const std::string path = test_support::PluginDir() + "/" + file;
    // RTLD_NOW makes an undefined function fail here with a message rather than in the middle of a
    // test. RTLD_LOCAL keeps the exports of one plug-in from satisfying symbols of the other; both
    // are asked for names such as PlatformSetDebugSink.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
      // dlerror hands out its text once and then returns null, so it is called once and the result
      // kept.
      const char* e = dlerror();
      lib.error = e ? e : ("cannot load " + path);
    } else {
      // The sink export is optional: without it the library still counts as loaded and the debug
      // text just stays empty.
      auto set_sink = reinterpret_cast<SetSinkFn>(dlsym(lib.handle, "PlatformSetDebugSink"));
      if (set_sink) set_sink(&Sink);
    }
  }
  return lib;
}

// Returns null when the library did not load or lacks the export. The first missing name is kept
// in lib.error, and callers resolve everything before testing, so their load_error names the first
// gap and not the last. T must be the function's exact pointer type, since the cast checks
// nothing.
template <typename T>
T Resolve(Library& lib, const char* name) {
  if (lib.handle == nullptr) return nullptr;
  void* p = dlsym(lib.handle, name);
  if (p == nullptr && lib.error.empty()) lib.error = std::string("missing export ") + name;
  return reinterpret_cast<T>(p);
}

// ---- Peers -----------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
  // Blank lines are kept and a last line without a newline still counts: "a\n\nb" gives "a", ""
  // and "b".
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Searching backwards from position 0 can match only at the start, so long lines are not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// stderr lines that every run of the program prints; everything else is a
// warning or an error.
std::string UnexpectedLines(const std::string& decoder, const std::string& text) {
  std::string out;
  for (const std::string& line : Lines(text)) {
    // Blank lines are noise for every decoder. A name without a branch below, such as madplay,
    // gets no further filtering, so any text it prints is reported.
    bool chatter = line.find_first_not_of(" \t") == std::string::npos;
    if (decoder == "ffmpeg") {
      // The raw-stream demuxer's note that a file without an index has an
      // estimated duration; every raw MPEG audio stream gets it.
      chatter = chatter || line.find("Estimating duration from bitrate, this may be inaccurate") !=
                               std::string::npos;
    } else if (decoder == "mpg123") {
      // The prefix "MPEG 1.0 L I" also matches the Layer II line, which starts with the same
      // characters. DecodeWithMpg123 reads that line again from the unfiltered text to check the
      // rate.
      chatter = chatter || StartsWith(line, "High Performance MPEG") ||
                StartsWith(line, "\tversion ") || StartsWith(line, "\tfree software") ||
                StartsWith(line, "Note: forcing output encoding") ||
                StartsWith(line, "Playing MPEG stream") || StartsWith(line, "MPEG 1.0 L I") ||
                (StartsWith(line, "[") && line.find("] Decoding of ") != std::string::npos &&
                 line.find(" finished.") != std::string::npos) ||
                StartsWith(line, "Directory: ") || StartsWith(line, "Terminal control enabled");
    }
    // Each kept line ends in exactly one newline, which WithoutTrailingByteReport relies on when
    // it compares the end of the text.
    if (!chatter) out += line + "\n";
  }
  return out;
}

// Writes little-endian bytes on any host, as the raw input of the peer encoders. The step through
// uint16_t gives negative samples their two's complement bits: -2 becomes 0xFFFE, stored as FE FF.
void WritePcmFile(const std::vector<int16_t>& pcm, const std::string& path) {
  std::vector<unsigned char> bytes(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const uint16_t u = static_cast<uint16_t>(pcm[i]);
    bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  test_support::WriteFileBytes(path, bytes);
}

PeerEncode Finish(const test_support::ProcessResult& r, const std::string& output_path) {
  PeerEncode e;
  std::error_code ec;
  // On failure file_size returns the largest value, which would pass the "> 0" test, so ec must be
  // looked at as well, and after the call. An exit status of 0 with an empty or absent output
  // therefore counts as a failure.
  e.ok = r.started && r.exit_code == 0 && std::filesystem::file_size(output_path, ec) > 0 && !ec;
  if (!e.ok) e.diagnostics = "exit " + std::to_string(r.exit_code) + ": " + r.stderr_text;
  return e;
}

// Serves decoders that write their samples to a file themselves. sample_format 0 reads out_path as
// 32-bit float, anything else as 32-bit integers. The rate and channel count are the caller's
// expectation copied into the result, not something read from the decoder.
PeerDecode RunDecoder(const std::string& name, const std::vector<std::string>& argv,
                      const std::string& out_path, int32_t rate_hz, int channels,
                      int sample_format) {
  PeerDecode d;
  d.decoder = name;
  const test_support::ProcessResult r = test_support::RunProcess(argv, "", "");
  d.ran = r.started;
  d.exit_code = r.exit_code;
  d.diagnostics = r.started ? UnexpectedLines(name, r.stderr_text) : name + " could not be run\n";
  // A non-zero exit is added to the diagnostics, so a decoder that fails silently still does not
  // pass a check for empty diagnostics.
  if (r.started && r.exit_code != 0)
    d.diagnostics += name + " exited with " + std::to_string(r.exit_code) + "\n";
  d.pcm.rate_hz = rate_hz;
  d.pcm.channels = channels;
  d.pcm.samples = sample_format == 0 ? ReadRawF32(out_path) : ReadRawS32(out_path);
  std::error_code ec;
  // The decoded file is deleted once read; the error code overload keeps an absent file from
  // throwing.
  std::filesystem::remove(out_path, ec);
  return d;
}

// ---- SHA-256 -----------------------------------------------------------------------

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// ---- PCM -------------------------------------------------------------------------

Pcm PcmFromInt16(const std::vector<int16_t>& samples, int32_t rate_hz, int channels) {
  Pcm p;
  p.rate_hz = rate_hz;
  p.channels = channels;
  // Values keep their 16-bit size, so full scale is 32768 and not 1.0. The other readers scale to
  // the same unit.
  p.samples.assign(samples.begin(), samples.end());
  return p;
}

std::vector<double> ReadRawS16(const std::string& path) {
  const std::vector<unsigned char> b = test_support::ReadFileBytes(path);
  // An odd last byte is dropped. The cast to int16_t restores the sign: FE FF is 65534 as unsigned
  // and -2 afterwards.
  std::vector<double> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
  return out;
}

std::vector<double> ReadRawF32(const std::string& path) {
  const std::vector<unsigned char> b = test_support::ReadFileBytes(path);
  std::vector<double> out(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    float f;
    // memcpy avoids an unaligned or aliasing read; the bytes are taken in host order. A sample of
    // 0.5 becomes 16384, and decoder overshoot beyond 1.0 is kept here, to be clamped in
    // CompareDecodes.
    std::memcpy(&f, &b[4 * i], 4);
    out[i] = static_cast<double>(f) * 32768.0;
  }
  return out;
}

std::vector<double> ReadRawS32(const std::string& path) {
  const std::vector<unsigned char> b = test_support::ReadFileBytes(path);
  std::vector<double> out(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    int32_t v;
    std::memcpy(&v, &b[4 * i], 4);
    // Dividing by 2^16 brings 32-bit full scale down to the 16-bit scale but keeps the fraction:
    // 0x40000000 becomes 16384.0.
    out[i] = static_cast<double>(v) / 65536.0;
  }
  return out;
}

// ---- Frame headers ------------------------------------------------------------------

int BitrateKbps(int layer, int bitrate_index) {
  static const int kLayer1[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                  256, 288, 320, 352, 384, 416, 448};
  static const int kLayer2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 160, 192, 224, 256, 320, 384};
  if (bitrate_index < 0 || bitrate_index > 14) return 0;
  if (layer == 1) return kLayer1[bitrate_index];
  if (layer == 2) return kLayer2[bitrate_index];
  return 0;
}

int SampleRateHz(int sampling_frequency) {
  // Ordered by the header's two-bit code, not by rate. Code 3 is reserved and gives 0.
  static const int kRates[3] = {44100, 48000, 32000};
  return sampling_frequency >= 0 && sampling_frequency < 3 ? kRates[sampling_frequency] : 0;
}

bool ParseHeader(const unsigned char* p, FrameHeaderFields* h) {
  // The caller must provide four readable bytes. When the sync bits are missing, h is left
  // untouched; when a later check fails, it has already been filled in.
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  h->id = (p[1] >> 3) & 1;
  const int layer_bits = (p[1] >> 1) & 3;
  // The layer bits count downwards: 3 is Layer I, 2 is Layer II, 1 is Layer III, and 0 is
  // reserved. A second byte of 0xFD thus gives id 1, layer bits 2, so Layer II, and no CRC word.
  h->layer = layer_bits == 0 ? 0 : 4 - layer_bits;
  h->protection_absent = p[1] & 1;
  h->bitrate_index = p[2] >> 4;
  h->sampling_frequency = (p[2] >> 2) & 3;
  h->padding = (p[2] >> 1) & 1;
  h->private_bit = p[2] & 1;
  h->mode = p[3] >> 6;
  h->mode_extension = (p[3] >> 4) & 3;
  h->copyright = (p[3] >> 3) & 1;
  h->original = (p[3] >> 2) & 1;
  h->emphasis = p[3] & 3;
  // Bitrate index 0 is accepted here; WalkFrames then rejects the frame because its length cannot
  // be computed.
  return h->id == 1 && (h->layer == 1 || h->layer == 2) && h->bitrate_index != 15 &&
         h->sampling_frequency != 3;
}

size_t FrameLength(const FrameHeaderFields& h) {
  const int kbps = BitrateKbps(h.layer, h.bitrate_index);
  const int rate = SampleRateHz(h.sampling_frequency);
  if (kbps == 0 || rate == 0) return 0;
  if (h.layer == 1) return static_cast<size_t>((12 * kbps * 1000 / rate + h.padding) * 4);
  // Layer II slots are single bytes: 192 kbit/s at 44.1 kHz gives 626 bytes, or 627 with padding.
  return static_cast<size_t>(144 * kbps * 1000 / rate + h.padding);
}

StreamWalk WalkFrames(const std::vector<unsigned char>& bytes) {
  StreamWalk w;
  size_t at = 0;
  // One to three bytes left at the end stop the loop without an error, so a caller that wants a
  // complete stream must also compare end_offset with the size.
  while (at + 4 <= bytes.size()) {
    StreamFrame f;
    f.offset = at;
    if (!ParseHeader(&bytes[at], &f.header)) {
      // The walk does not search for the next sync. Frames found so far are kept, and end_offset
      // stays at the place that failed.
      w.error = "no valid header at offset " + std::to_string(at);
      break;
    }
    f.length = FrameLength(f.header);
    if (f.length == 0) {
      w.error = "free-format or unusable frame at offset " + std::to_string(at);
      break;
    }
    // A cut-off frame is not recorded, so every recorded frame lies wholly inside the buffer.
    // CheckLayerICrc indexes the bytes on that guarantee.
    if (at + f.length > bytes.size()) {
      w.error = "frame at offset " + std::to_string(at) + " runs past the end";
      break;
    }
    w.frames.push_back(f);
    at += f.length;
  }
  w.end_offset = at;
  return w;
}

namespace {
uint16_t CrcBits(uint16_t crc, const std::vector<unsigned char>& bytes, size_t first_bit,
                 size_t count) {
  // Bits are taken from the most significant end: bit 10 is in byte 1, shifted down by 5. Since
  // the running value is passed in and returned, separate bit ranges can be chained. The caller
  // must keep the range inside the buffer.
  for (size_t i = 0; i < count; ++i) {
    const size_t p = first_bit + i;
    const unsigned bit = (bytes[p / 8] >> (7 - p % 8)) & 1u;
    const unsigned top = (crc >> 15) & 1u;
    crc = static_cast<uint16_t>(crc << 1);
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}
}  // namespace

std::string CheckLayerICrc(const std::vector<unsigned char>& bytes, const StreamWalk& walk) {
  for (size_t k = 0; k < walk.frames.size(); ++k) {
    const StreamFrame& f = walk.frames[k];
    // Other layers and unprotected frames are skipped, so an empty result can also mean that
    // nothing was there to check. The walk must come from these same bytes.
    if (f.header.layer != 1 || f.header.protection_absent) continue;
    const int channels = f.header.mode == 3 ? 1 : 2;
    // Below the bound each subband has a 4-bit allocation per channel; from the bound up the
    // channels share one. Mode extension 0 gives bound 4, hence 4 * 8 + 28 * 4 = 144 bits. Plain
    // stereo has 256 and mono 128.
    const int bound = f.header.mode == 1 ? 4 * (f.header.mode_extension + 1) : 32;
    const size_t alloc_bits =
        channels == 2 ? static_cast<size_t>(bound * 8 + (32 - bound) * 4) : 128;
    // The 48 bits are the header and the CRC word. A 32-byte frame has 256 bits: plain stereo
    // would need 304, while joint stereo with bound 4 needs 192 and fits.
    if (f.length * 8 < 48 + alloc_bits)
      return "frame " + std::to_string(k) + " is too short for its allocation";
    // The CRC covers the last two header bytes and the allocation fields. It starts past the sync
    // half of the header, and the second call resumes at bit 48 to leave out the stored CRC word
    // itself.
    uint16_t crc = CrcBits(0xFFFF, bytes, f.offset * 8 + 16, 16);
    crc = CrcBits(crc, bytes, f.offset * 8 + 48, alloc_bits);
    const uint16_t stored = static_cast<uint16_t>((bytes[f.offset + 4] << 8) | bytes[f.offset + 5]);
    if (crc != stored) {
      char text[96];
      std::snprintf(text, sizeof text, "frame %zu: CRC word %04X, computed %04X", k, stored, crc);
      return text;
    }
  }
  return "";
}

bool HasProtectedLayerIJointFrames(const StreamWalk& walk) {
  // Looks at the frames rather than the requested settings, because a joint-stereo encode may mix
  // joint and plain stereo frames.
  for (const StreamFrame& f : walk.frames)
    if (f.header.layer == 1 && !f.header.protection_absent && f.header.mode == 1) return true;
  return false;
}

// ---- The plug-ins ----------------------------------------------------------------------


EncodeResult EncodeWithPlugin(const EncodeRequest& request) {
  EncodeResult r;
  Library& lib = Load("subenc.so");
  auto open = Resolve<OpenOutFn>(lib, "OPENFILTEROUTPUT");
  auto write = Resolve<WriteOutFn>(lib, "WRITEFILTEROUTPUT");
  auto close = Resolve<CloseOutFn>(lib, "CLOSEFILTEROUTPUT");
  auto blocks = Resolve<BlocksFn>(lib, "PlatformBlocksInUse");
  // Nothing in the plug-in is called unless all exports are present, so a partial library ends as
  // a load error.
  if (!open || !write || !close || !blocks) {
    r.load_error = lib.error;
    return r;
  }
  r.loaded = true;
  // Also discards whatever was logged while loading, so the debug text belongs to this run alone.
  SinkText().clear();
  // The block counts bracket everything from open to close, which lets a caller see memory that a
  // run left allocated, also after a refused open.
  r.blocks_in_use_before = blocks();
  const int32_t data_size = static_cast<int32_t>(request.host_bytes.size());
  int32_t buffer_size = 0;
  r.handle = open(request.output_path.c_str(), request.rate_hz, request.bits, request.channels,
                  data_size, &buffer_size, request.option_word);
  r.buffer_size = buffer_size;
  if (r.handle != 0) {
    // Without a requested block size the one reported by the open is used. If that is not positive
    // either, nothing is written and the file is closed at once.
    const int32_t block = request.block_bytes > 0 ? request.block_bytes : buffer_size;
    size_t at = 0;
    while (block > 0 && at < request.host_bytes.size()) {
      // The last write carries the remainder: 10000 bytes in blocks of 4096 go out as 4096, 4096
      // and 1808.
      const int32_t n =
          static_cast<int32_t>(std::min<size_t>(block, request.host_bytes.size() - at));
      // The position moves on by the amount offered, not by the amount accepted. A short write is
      // not repeated; it shows as bytes_taken falling below the input size.
      r.bytes_taken += write(r.handle, request.host_bytes.data() + at, n);
      at += static_cast<size_t>(n);
    }
    // The file is read back after the close, so that anything the encoder writes while closing is
    // part of the stream.
    close(r.handle);
    r.stream = test_support::ReadFileBytes(request.output_path);
  }
  r.blocks_in_use_after = blocks();
  r.debug_text = SinkText();
  return r;
}

PluginDecode DecodeWithPlugin(const std::string& path, int32_t request_bytes) {
  PluginDecode d;
  Library& lib = Load("subdec.so");
  auto open = Resolve<OpenInFn>(lib, "OPENFILTERINPUT");
  auto read = Resolve<ReadInFn>(lib, "READFILTERINPUT");
  auto close = Resolve<CloseInFn>(lib, "CLOSEFILTERINPUT");
  auto options = Resolve<OptionsFn>(lib, "FILTEROPTIONS");
  auto stats = Resolve<StatsFn>(lib, "PlatformDecoderStats");
  if (!open || !read || !close || !options || !stats) {
    d.load_error = lib.error;
    return d;
  }
  d.loaded = true;
  SinkText().clear();
  d.handle = open(path.c_str(), &d.rate_hz, &d.bits, &d.channels, 0, &d.buffer_size);
  if (d.handle != 0) {
    d.option_word = options(d.handle);
    // The read size is the caller's, else the decoder's own proposal, else 4096, so the buffer is
    // never empty.
    const int32_t n =
        request_bytes > 0 ? request_bytes : (d.buffer_size > 0 ? d.buffer_size : 4096);
    std::vector<unsigned char> buf(static_cast<size_t>(n));
    std::vector<unsigned char> all;
    // A stream of at most a few minutes: a bound on the reads keeps a decoder
    // that never reports the end from hanging the test.
    const size_t limit = 512u << 20;
    for (;;) {
      const int32_t got = read(d.handle, buf.data(), n);
      // A count above the request would make the insert below read past buf, so it ends the loop
      // just like end of data or an error.
      if (got <= 0 || got > n) break;
      all.insert(all.end(), buf.begin(), buf.begin() + got);
      // 512 MiB is about 50 minutes of 16-bit stereo at 44.1 kHz.
      if (all.size() > limit) break;
    }
    // The statistics are asked for by handle, so this has to come before the close.
    d.have_stats = stats(d.handle, &d.stats) == 1;
    close(d.handle);
    d.pcm.rate_hz = d.rate_hz;
    d.pcm.channels = d.channels;
    // Bytes are joined into 16-bit little-endian samples after all reads are done, so a request
    // size that splits a sample does no harm.
    d.pcm.samples.resize(all.size() / 2);
    for (size_t i = 0; i < d.pcm.samples.size(); ++i)
      d.pcm.samples[i] =
          static_cast<int16_t>(static_cast<uint16_t>(all[2 * i] | (all[2 * i + 1] << 8)));
  }
  d.debug_text = SinkText();
  return d;
}

// ---- Peer decoders ------------------------------------------------------------------------

PeerDecode DecodeWithFfmpeg(const std::string& path, int layer, int32_t rate_hz, int channels,
                            bool crc_check) {
  const std::string out = path + ".ffmpeg.f32";
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "warning"};
  if (crc_check) {
    argv.push_back("-err_detect");
    argv.push_back("crccheck");
  }
  // Option order matters to ffmpeg: "-c:a" before "-i" picks the decoder, while the one after the
  // input picks the output format. Any layer other than 1 gets the Layer II decoder.
  for (const char* a : {"-c:a", layer == 1 ? "mp1float" : "mp2float", "-i"}) argv.push_back(a);
  argv.push_back(path);
  for (const char* a : {"-f", "f32le", "-c:a", "pcm_f32le", "-y"}) argv.push_back(a);
  argv.push_back(out);
  return RunDecoder("ffmpeg", argv, out, rate_hz, channels, 0);
}

std::string WithoutTrailingByteReport(const std::string& ffmpeg_diagnostics) {
  // Must equal ffmpeg's line plus the newline that UnexpectedLines adds. One report is removed at
  // most, so two in a row leave the first standing.
  static const std::string kReport =
      "Error while decoding stream #0:0: Invalid data found when processing input\n";
  std::string out = ffmpeg_diagnostics;
  const size_t at = out.rfind(kReport);
  // Only as the last report: the trailing byte is the last thing decoded.
  if (at != std::string::npos && at + kReport.size() == out.size()) out.erase(at);
  return out;
}

PeerDecode DecodeWithMpg123(const std::string& path, int32_t rate_hz, int channels) {
  // mpg123 writes raw samples to stdout; RunDecoder points stdout at `out`.
  const std::string out = path + ".mpg123.f32";
  PeerDecode d;
  d.decoder = "mpg123";
  // The samples arrive on stdout, which the third argument sends to the file. The program is not
  // run in quiet mode, since the loop below needs its line with the stream parameters.
  const test_support::ProcessResult r = test_support::RunProcess({"mpg123", "--no-control", "-e", "f32", "-s", path}, "", out);
  d.ran = r.started;
  d.exit_code = r.exit_code;
  d.diagnostics =
      r.started ? UnexpectedLines("mpg123", r.stderr_text) : "mpg123 could not be run\n";
  if (r.started && r.exit_code != 0)
    d.diagnostics += "mpg123 exited with " + std::to_string(r.exit_code) + "\n";
  // Works on the raw stderr text because UnexpectedLines has dropped the parameter line. The rate
  // must appear between spaces; if the line is absent altogether, nothing is reported.
  for (const std::string& line : Lines(r.stderr_text)) {
    if (StartsWith(line, "MPEG 1.0 L I") &&
        line.find(" " + std::to_string(rate_hz) + " ") == std::string::npos)
      d.diagnostics += "unexpected stream parameters: " + line + "\n";
  }
  d.pcm.rate_hz = rate_hz;
  d.pcm.channels = channels;
  d.pcm.samples = ReadRawF32(out);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  return d;
}

PeerDecode DecodeWithMadplay(const std::string& path, int32_t rate_hz, int channels) {
  const std::string out = path + ".madplay.s32";
  // "-d" turns off madplay's dither, which would otherwise add noise to the measurements. The
  // "raw:" prefix selects headerless output, read as 32-bit integers through format 1.
  return RunDecoder("madplay", {"madplay", "-q", "-d", "-b", "32", "-o", "raw:" + out, path}, out,
                    rate_hz, channels, 1);
}

// ---- Peer encoders ---------------------------------------------------------------------------

PeerEncode EncodeWithTwolame(const std::vector<int16_t>& pcm, int32_t rate_hz, int channels,
                             int kbps, char mode, int psy_model, bool crc,
                             const std::string& output_path, const std::string& extra) {
  // The temporary input sits next to the output and takes its name, so parallel encodes need
  // different output paths.
  const std::string in = output_path + ".in.raw";
  WritePcmFile(pcm, in);
  std::vector<std::string> argv = {"twolame",
                                   "--quiet",
                                   "-r",
                                   "-s",
                                   std::to_string(rate_hz),
                                   "-N",
                                   std::to_string(channels),
                                   "-b",
                                   std::to_string(kbps),
                                   "-m",
                                   std::string(1, mode),
                                   "-P",
                                   std::to_string(psy_model)};
  if (crc) argv.push_back("-p");
  // Passed as one single argument: an option and its value separated by a space would not be
  // split.
  if (!extra.empty()) argv.push_back(extra);
  argv.push_back(in);
  argv.push_back(output_path);
  const test_support::ProcessResult r = test_support::RunProcess(argv, "", "");
  std::error_code ec;
  std::filesystem::remove(in, ec);
  return Finish(r, output_path);
}

PeerEncode EncodeWithFfmpegMp2(const std::vector<int16_t>& pcm, int32_t rate_hz, int channels,
                               int kbps, const std::string& output_path) {
  const std::string in = output_path + ".in.raw";
  WritePcmFile(pcm, in);
  // The format, rate and channel options stand before "-i" because they describe the headerless
  // input.
  const test_support::ProcessResult r = test_support::RunProcess({"ffmpeg",
                                      "-hide_banner",
                                      "-nostdin",
                                      "-v",
                                      "error",
                                      "-f",
                                      "s16le",
                                      "-ar",
                                      std::to_string(rate_hz),
                                      "-ac",
                                      std::to_string(channels),
                                      "-i",
                                      in,
                                      "-c:a",
                                      "mp2",
                                      "-b:a",
                                      std::to_string(kbps) + "k",
                                      "-f",
                                      "mp2",
                                      "-y",
                                      output_path},
                                     "", "");
  std::error_code ec;
  std::filesystem::remove(in, ec);
  return Finish(r, output_path);
}

PeerEncode EncodeWithMp2enc(const std::vector<int16_t>& pcm, int32_t rate_hz, int channels,
                            int kbps, int layer, bool crc, const std::string& output_path) {
  const std::string in = output_path + ".in.raw";
  WritePcmFile(pcm, in);
  // "-R" describes the raw input, and "-r" repeats the same rate for the output so that no
  // resampling takes place.
  std::vector<std::string> argv = {"mp2enc",
                                   "-v",
                                   "0",
                                   "-R",
                                   std::to_string(rate_hz) + "," + std::to_string(channels) + ",16",
                                   "-b",
                                   std::to_string(kbps),
                                   "-l",
                                   std::to_string(layer),
                                   "-r",
                                   std::to_string(rate_hz),
                                   channels == 1 ? "-m" : "-s"};
  if (crc) argv.push_back("-e");
  argv.push_back("-o");
  argv.push_back(output_path);
  // mp2enc takes its samples from stdin, hence the input file as second argument instead of a name
  // in argv.
  const test_support::ProcessResult r = test_support::RunProcess(argv, in, "");
  std::error_code ec;
  std::filesystem::remove(in, ec);
  return Finish(r, output_path);
}

// ---- Measures ---------------------------------------------------------------------------------

int BestDelay(const Pcm& source, const Pcm& decoded, int max_delay, size_t window, size_t start) {
  const int ch = source.channels;
  // -1 stands for "no delay found": no channels, differing channel counts, a start beyond the
  // source, or a decoded sound too short even for delay 0. The start test also keeps the
  // subtraction below from wrapping.
  if (ch == 0 || decoded.channels != ch || start >= source.periods()) return -1;
  const size_t n = std::min(window, source.periods() - start);
  const double* src = source.samples.data() + start * ch;
  double src_energy = 0.0;
  for (size_t i = 0; i < n * ch; ++i) src_energy += src[i] * src[i];
  int best = -1;
  // Scores lie between -1 and 1, so the first delay that fits replaces this start value. Ties keep
  // the smaller delay, and a silent source, scoring 0 everywhere, yields 0.
  double best_score = -2.0;
  for (int d = 0; d <= max_delay; ++d) {
    // Larger delays need still more decoded sound, so the search can end here.
    if (start + static_cast<size_t>(d) + n > decoded.periods()) break;
    double dot = 0.0, energy = 0.0;
    const double* x = decoded.samples.data() + (start + static_cast<size_t>(d)) * ch;
    for (size_t i = 0; i < n * ch; ++i) {
      dot += src[i] * x[i];
      energy += x[i] * x[i];
    }
    // Dividing by both energies makes the score independent of level; otherwise a loud passage at
    // the wrong delay could beat the true match.
    const double denom = std::sqrt(src_energy * energy);
    const double score = denom > 0.0 ? dot / denom : 0.0;
    if (score > best_score) {
      best_score = score;
      best = d;
    }
  }
  return best;
}

namespace {
// Periods [first, last) of the source that the decoded sound covers at delay d.
void Span(const Pcm& source, const Pcm& decoded, int delay, size_t skip, size_t* first,
          size_t* last) {
  // A delay of -1 from BestDelay turns into a huge unsigned value, so the overlap becomes 0 and
  // the SNR functions return -999. The skip is taken off both ends; if it leaves nothing, last
  // does not exceed first.
  const size_t dec = decoded.periods() > static_cast<size_t>(delay) ? decoded.periods() - delay : 0;
  const size_t n = std::min(source.periods(), dec);
  *first = skip;
  *last = n > skip ? n - skip : 0;
}
}  // namespace

double SnrDb(const Pcm& source, const Pcm& decoded, int delay, size_t skip) {
  size_t first, last;
  Span(source, decoded, delay, skip, &first, &last);
  const int ch = source.channels;
  if (ch == 0 || decoded.channels != ch || last <= first) return -999.0;
  double signal = 0.0, noise = 0.0;
  for (size_t i = first * ch; i < last * ch; ++i) {
    const double s = source.samples[i];
    const double e = decoded.samples[i + static_cast<size_t>(delay) * ch] - s;
    signal += s * s;
    noise += e * e;
  }
  // Noise is tested before signal, so silence decoded as exact silence gives 999 while silence
  // with any error gives -999.
  if (noise == 0.0) return 999.0;
  if (signal == 0.0) return -999.0;
  // If the decoded sound is 0.9 times the source, the error is a tenth of the signal, the power
  // ratio is 100 and the result 20 dB.
  return 10.0 * std::log10(signal / noise);
}

double SegmentalSnrDb(const Pcm& source, const Pcm& decoded, int delay, size_t skip,
                      size_t segment) {
  size_t first, last;
  Span(source, decoded, delay, skip, &first, &last);
  const int ch = source.channels;
  if (ch == 0 || decoded.channels != ch || last <= first || segment == 0) return -999.0;
  // -60 dBFS mean power per sample in LSB^2.
  const double floor_power = 32768.0 * 32768.0 * 1e-6;
  double sum = 0.0;
  int count = 0;
  // Whole segments are used; a shorter rest at the end is left out.
  for (size_t s0 = first; s0 + segment <= last; s0 += segment) {
    double signal = 0.0, noise = 0.0;
    for (size_t i = s0 * ch; i < (s0 + segment) * ch; ++i) {
      const double s = source.samples[i];
      const double e = decoded.samples[i + static_cast<size_t>(delay) * ch] - s;
      signal += s * s;
      noise += e * e;
    }
    // The limit is about 1074, an RMS of some 33 steps. Quieter segments are left out of the mean,
    // which also keeps a signal of 0 away from the logarithm.
    if (signal / (segment * ch) < floor_power) continue;
    double snr = noise > 0.0 ? 10.0 * std::log10(signal / noise) : 80.0;
    // The clamp keeps one nearly perfect or one ruined segment from dominating the mean.
    snr = std::clamp(snr, -10.0, 80.0);
    sum += snr;
    ++count;
  }
  // With no segment loud enough the result is -999, as for input that cannot be compared.
  return count ? sum / count : -999.0;
}

double PeakAbs(const Pcm& pcm) {
  double peak = 0.0;
  for (double v : pcm.samples) peak = std::max(peak, std::fabs(v));
  return peak;
}

Difference CompareDecodes(const Pcm& ours, const Pcm& reference) {
  Difference d;
  // The common length is compared and nothing else: a difference in length, rate or channel count
  // has to be checked by the caller.
  const size_t n = std::min(ours.samples.size(), reference.samples.size());
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Both sides are limited to the 16-bit range, so a float decoder's overshoot of 33000 against
    // our clipped 32767 counts as no difference.
    const double ref = std::clamp(reference.samples[i], -32768.0, 32767.0);
    const double e = std::clamp(ours.samples[i], -32768.0, 32767.0) - ref;
    sum += e * e;
    if (std::fabs(e) > d.max_abs) {
      d.max_abs = std::fabs(e);
      // An index into interleaved samples, not periods: in stereo, 2001 is the second channel of
      // period 1000. Among equal errors the first is kept.
      d.worst_index = i;
    }
  }
  d.rms = n ? std::sqrt(sum / n) : 0.0;
  return d;
}

// ---- Hashing
// -------------------------------------------------------------------------------------

std::string Sha256Hex(const std::vector<unsigned char>& bytes) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<unsigned char> m = bytes;
  // Taken before padding, because the hash includes the length of the message itself.
  const uint64_t bit_len = static_cast<uint64_t>(bytes.size()) * 8;
  // The marker, the zeros and the 8 length bytes, highest first, fill up whole blocks of 64. Three
  // bytes end as one block; 56 bytes no longer leave room for the length and take two.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<unsigned char>(bit_len >> (8 * i)));
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[64];
    // Words are read big-endian on any host. Widening to uint32_t before the shift keeps a byte of
    // 0x80 or more from overflowing a signed int.
    for (int i = 0; i < 16; ++i)
      w[i] = (uint32_t(m[block + 4 * i]) << 24) | (uint32_t(m[block + 4 * i + 1]) << 16) |
             (uint32_t(m[block + 4 * i + 2]) << 8) | uint32_t(m[block + 4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      // The rotations used here and below run from 2 to 25, so neither shift in Rotr reaches the
      // word width. Additions are meant to wrap at 32 bits.
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
      const uint32_t ch = (e & f) ^ (~e & g);
      const uint32_t t1 = hh + s1 + ch + k[i] + w[i];
      const uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
      const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t t2 = s0 + maj;
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the round result to the previous state chains the blocks, so their order affects the
    // hash.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  char out[65];
  // Each call writes 8 digits and a terminator that the next one overwrites; the last terminator
  // lands in out[64], hence 65 characters.
  for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", h[i]);
  return std::string(out, 64);
}

}  // namespace interop
