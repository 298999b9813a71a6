// Harness of the interoperability tests, the hash tool and the report: drives
// the built plug-ins through their exports (dlopen, as a host does), runs the
// peer programs (ffmpeg, mpg123, madplay, twolame, mp2enc) as black boxes,
// walks MPEG-1 audio frame headers and measures delay, SNR and differences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "velm_filter.h"

namespace interop {

// ---- PCM --------------------------------------------------------------------

// Decoded or source sound: interleaved, in units of one 16-bit LSB (a float
// decoder's 1.0 is 32768).
struct Pcm {
  int32_t rate_hz = 0;
  int channels = 0;
  std::vector<double> samples;
  size_t periods() const { return channels ? samples.size() / channels : 0; }
};
Pcm PcmFromInt16(const std::vector<int16_t>& samples, int32_t rate_hz, int channels);
// Raw little-endian files as the peers write them.
std::vector<double> ReadRawS16(const std::string& path);
std::vector<double> ReadRawF32(const std::string& path);  // scaled by 32768
std::vector<double> ReadRawS32(const std::string& path);  // scaled by 1/65536

// ---- Frame headers ------------------------------------------------------------

struct FrameHeaderFields {
  int id = 0;     // 1 for MPEG-1
  int layer = 0;  // 1, 2 or 3 (decoded from the two layer bits)
  int protection_absent = 0;
  int bitrate_index = 0;
  int sampling_frequency = 0;
  int padding = 0;
  int private_bit = 0;
  int mode = 0;
  int mode_extension = 0;
  int copyright = 0;
  int original = 0;
  int emphasis = 0;
};
struct StreamFrame {
  size_t offset = 0;  // byte offset of the header
  size_t length = 0;  // bytes, padding slot included
  FrameHeaderFields header;
};
struct StreamWalk {
  std::vector<StreamFrame> frames;
  size_t end_offset = 0;  // first byte after the last whole frame
  std::string error;      // why the walk stopped before end_offset == size, if it did
};
// Parses a 4-byte header; false when it is not a usable MPEG-1 Layer I/II header.
bool ParseHeader(const unsigned char* p, FrameHeaderFields* out);
// Frame length in bytes from the header (0 for free format or bad fields).
size_t FrameLength(const FrameHeaderFields& h);
int BitrateKbps(int layer, int bitrate_index);
int SampleRateHz(int sampling_frequency);
// Walks back-to-back frames from offset 0 until the bytes no longer start a
// whole frame.
StreamWalk WalkFrames(const std::vector<unsigned char>& bytes);

// Layer I CRC (ISO/IEC 11172-3 2.4.3.1: header bits 16-31 and the bit
// allocation, two channels below the joint-stereo bound and one above):
// empty when every protected Layer I frame carries the right word, else the
// first frame that does not.
std::string CheckLayerICrc(const std::vector<unsigned char>& bytes, const StreamWalk& walk);
// True when a protected Layer I frame is in joint-stereo mode. ffmpeg checks
// such a frame's CRC over the allocation fields of full stereo (256 bits)
// instead of the bound's shorter list, so it reports every correct one as a
// mismatch; madplay and CheckLayerICrc check those frames.
bool HasProtectedLayerIJointFrames(const StreamWalk& walk);

// ---- The plug-ins, loaded with dlopen ------------------------------------------

struct EncodeRequest {
  std::string output_path;
  int32_t rate_hz = 44100;
  int16_t bits = 16;
  int16_t channels = 2;
  uint32_t option_word = 0;
  std::vector<unsigned char> host_bytes;  // 16-bit LE or unsigned 8-bit, interleaved
  int32_t block_bytes = 0;                // 0: the buffer size the open reports
};
struct EncodeResult {
  bool loaded = false;  // the plug-in and its exports were found
  std::string load_error;
  uint16_t handle = 0;  // 0: the open refused
  int32_t buffer_size = 0;
  int64_t bytes_taken = 0;  // sum of WRITEFILTEROUTPUT results
  int32_t blocks_in_use_before = 0, blocks_in_use_after = 0;
  std::string debug_text;             // everything sent to the debug sink during the output
  std::vector<unsigned char> stream;  // the file written
};
// Opens, writes in blocks and closes one output of subenc.so.
EncodeResult EncodeWithPlugin(const EncodeRequest& request);

struct PluginDecode {
  bool loaded = false;
  std::string load_error;
  uint16_t handle = 0;  // 0: the open refused
  int32_t rate_hz = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  int32_t buffer_size = 0;
  uint32_t option_word = 0;
  bool have_stats = false;  // PlatformDecoderStats answered for the open input
  DecoderStats stats{};     // what the input met, taken just before the close
  std::string debug_text;
  Pcm pcm;
};
// Opens `path` with subdec.so and reads it to the end in requests of
// request_bytes (0: the buffer size the open reports).
PluginDecode DecodeWithPlugin(const std::string& path, int32_t request_bytes = 0);

// ---- Peer decoders --------------------------------------------------------------

struct PeerDecode {
  std::string decoder;  // "ffmpeg", "mpg123", "madplay"
  bool ran = false;
  int exit_code = -1;
  std::string diagnostics;  // stderr lines that are not the program's plain chatter
  Pcm pcm;
};
// ffmpeg's float decoder (mp1float / mp2float), with CRC checking on unless
// crc_check is false.
PeerDecode DecodeWithFfmpeg(const std::string& path, int layer, int32_t rate_hz, int channels,
                            bool crc_check = true);
// Our streams end with the one 0x00 byte that the bit stream's finish always
// writes after the last frame. ffmpeg hands that byte to its decoder as a
// packet of its own and reports it once ("Invalid data found when processing
// input") without any change to the decoded samples. This removes that one
// report from ffmpeg's diagnostics; any other text stays.
std::string WithoutTrailingByteReport(const std::string& ffmpeg_diagnostics);
// mpg123, 32-bit float output.
PeerDecode DecodeWithMpg123(const std::string& path, int32_t rate_hz, int channels);
// madplay (libmad), 32-bit integer output without dither.
PeerDecode DecodeWithMadplay(const std::string& path, int32_t rate_hz, int channels);

// ---- Peer encoders -------------------------------------------------------------

// All take 16-bit interleaved PCM and write `output_path`; the result's
// diagnostics hold stderr when the program failed.
struct PeerEncode {
  bool ok = false;
  std::string diagnostics;
};
// mode: 's' stereo, 'j' joint, 'd' dual channel, 'm' mono.
PeerEncode EncodeWithTwolame(const std::vector<int16_t>& pcm, int32_t rate_hz, int channels,
                             int kbps, char mode, int psy_model, bool crc,
                             const std::string& output_path, const std::string& extra = "");
PeerEncode EncodeWithFfmpegMp2(const std::vector<int16_t>& pcm, int32_t rate_hz, int channels,
                               int kbps, const std::string& output_path);
PeerEncode EncodeWithMp2enc(const std::vector<int16_t>& pcm, int32_t rate_hz, int channels,
                            int kbps, int layer, bool crc, const std::string& output_path);

// ---- Measures ------------------------------------------------------------------

// The delay d (0..max_delay) at which decoded[n + d] best matches source[n]
// (normalised cross-correlation over all channels, over `window` periods
// from period `start` of the source).
int BestDelay(const Pcm& source, const Pcm& decoded, int max_delay, size_t window,
              size_t start = 0);
// SNR in dB of decoded against source at delay d, over the source periods
// from `skip` to the end minus `skip` that the decoded sound covers.
double SnrDb(const Pcm& source, const Pcm& decoded, int delay, size_t skip);
// Mean of per-segment SNRs (segments of `segment` periods, each clamped to
// [-10, 80] dB; segments whose source power is below -60 dBFS are left out).
double SegmentalSnrDb(const Pcm& source, const Pcm& decoded, int delay, size_t skip,
                      size_t segment);
// Largest |decoded| over all samples.
double PeakAbs(const Pcm& pcm);

struct Difference {
  double max_abs = 0.0;
  double rms = 0.0;
  size_t worst_index = 0;
};
// Sample-by-sample difference of two decodes of the same stream; both are
// clamped to the 16-bit range first (an integer decoder limits there).
Difference CompareDecodes(const Pcm& ours, const Pcm& reference);

// ---- Hashing -------------------------------------------------------------------

// SHA-256 as 64 lower-case hex digits.
std::string Sha256Hex(const std::vector<unsigned char>& bytes);

}  // namespace interop
