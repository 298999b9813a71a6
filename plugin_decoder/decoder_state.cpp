// The module state of SUBDEC and the life of an input: open, read, close.
#include "plugin_decoder/decoder_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/frame_info.h"
#include "common/named_buffer.h"
#include "common/table_file.h"
#include "platform/platform.h"
#include "plugin_decoder/stream_probe.h"
#include "plugin_decoder/stream_tags.h"
#include "plugin_decoder/messages.h"

namespace {

DecoderState g_decoder_state{};

// Frees the library's synthesis blocks when the library is unloaded (or the
// program ends). Made at the first open, after the platform's own state,
// so that it ends before the platform's state does.
struct SynthesisRelease {
  ~SynthesisRelease() {
    FreeBuffer(g_decoder_state.synthesis.nn);
    FreeBuffer(g_decoder_state.synthesis.win);
    FreeBuffer(g_decoder_state.synthesis.bb);
    g_decoder_state.synthesis.window_complete = false;
  }
};
void ReleaseSynthesisAtUnload() { static SynthesisRelease release; }

}  // namespace

DecoderState& ModuleDecoderState() { return g_decoder_state; }

// ---- Numbers reported to the host ----------------------------------------------

uint32_t BuildOptionWord(const FrameHeader& h) {
  uint32_t word = 0;
  if (h.mode == 1) word |= VELM_OPT_JOINT_STEREO;
  word |= static_cast<uint32_t>(h.bitrate_index & 0xF) << VELM_OPT_BITRATE_SHIFT;
  if (h.crc_present == 1) word |= VELM_OPT_CRC;
  if (h.copyright == 1) word |= VELM_OPT_COPYRIGHT;
  if (h.original == 1) word |= VELM_OPT_ORIGINAL;
  word |= h.layer == 1 ? VELM_OPT_LAYER1 : VELM_OPT_LAYER2;
  // The model is not coded in a stream; model 2 is reported always.
  word |= VELM_OPT_MODEL2;
  if (h.emphasis == 1)
    word |= VELM_OPT_EMPHASIS_50_15;
  else if (h.emphasis == 3)
    word |= VELM_OPT_EMPHASIS_CCITT;
  else
    word |= VELM_OPT_NO_EMPHASIS;
  return word;
}

int32_t EstimateDecodedSize(int32_t file_length, int16_t kbps, int32_t sample_rate,
                            int16_t channels) {
  // 1024 bits to the kilobit, and 3 % more playing time than the length gives.
  const int32_t bytes_per_second = (static_cast<int32_t>(kbps) * 1024) / 8;
  if (bytes_per_second <= 0 || file_length <= 0) return 0;
  const double estimate = (static_cast<double>(file_length) / bytes_per_second) * 1.03 *
                          sample_rate * channels * 2.0;
  if (!(estimate < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(estimate);
}

void BuildOptionsText(uint32_t w, int32_t sample_rate, int16_t kbps, char* text,
                      size_t capacity) {
  if (text == nullptr || capacity == 0) return;
  const bool layer1 = (w & VELM_OPT_LAYER1) != 0;
  const double x = sample_rate > 0 ? static_cast<double>(kbps) / sample_rate * 1024.0 : 0.0;
  const int whole = static_cast<int>(x);
  const int hundredths = static_cast<int>((x - whole) * 100.0);
  char numbers[64];
  // The last number is kbit/s although the text says "bps".
  FormatText(numbers, sizeof numbers, "%01d.%02d bits/sample (%d bps)", whole, hundredths,
             static_cast<int>(kbps));
  FormatText(text, capacity, "%s%s%s%s", "MPEG Encoded ", layer1 ? "Layer I " : "Layer II ",
             (w & VELM_OPT_MODEL1) != 0 ? "Model 1 " : "Model 2 ", numbers);
}

// ---- Free format ---------------------------------------------------------------

int16_t FreeFormatKbps(int16_t layer, int16_t sampling_frequency, int32_t frame_bytes) {
  const int64_t hz = static_cast<int64_t>(SampleRateKhz(sampling_frequency) * 1000.0);
  if (frame_bytes <= 0 || hz <= 0) return 0;
  // An unpadded frame of L slots belongs to every bitrate from L up to (not
  // including) L + 1 slots per frame. Of these, a tabled bitrate of the
  // layer is taken if there is one, else the smallest whole kbit/s. Layer I:
  // 384 samples in slots of 4 bytes; Layer II: 1152 samples in bytes.
  const int64_t slots = layer == 1 ? frame_bytes / 4 : frame_bytes;
  const int64_t per_slot = layer == 1 ? 12000 : 144000;  // kbit/s x slots / Hz
  for (int index = 1; index <= 14; ++index) {
    const int64_t kbps = BitrateKbps(layer, index);
    if (kbps * per_slot / hz == slots) return static_cast<int16_t>(kbps);
  }
  const int64_t kbps = (slots * hz + per_slot - 1) / per_slot;
  return static_cast<int16_t>(std::min<int64_t>(kbps, 32767));
}

int32_t FreeFormatFrameLength(const uint8_t* data, size_t size, bool data_ends) {
  if (data == nullptr || size < 4 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) return 0;
  const uint8_t b1 = data[1];
  const uint8_t b2 = data[2];
  const int layer = 4 - ((b1 >> 1) & 3);
  const size_t slot = layer == 1 ? 4 : 1;
  // A header of the same stream (protection, padding and the rest may differ).
  auto same = [&](size_t at) {
    return at + 4 <= size && data[at] == 0xFF && (data[at + 1] & 0xFE) == (b1 & 0xFE) &&
           (data[at + 2] & 0xFC) == (b2 & 0xFC);
  };
  auto padding = [&](size_t at) { return ((data[at + 2] >> 1) & 1) != 0 ? slot : 0; };
  // Lengths given by the distances between successive headers; 0 for one
  // that cannot be a frame. A damaged header makes one distance too long
  // and a stray pattern in the audio data splits one, so a length counts
  // only when the next distance gives it again.
  constexpr size_t kMostDistances = 8;
  size_t lengths[kMostDistances];
  size_t count = 0;
  size_t previous = 0;
  for (size_t at = 1; at + 4 <= size && count < kMostDistances; ++at) {
    if (!same(at)) continue;
    const size_t distance = at - previous;
    const size_t pad = padding(previous);
    const size_t length = distance > pad + 4 && (distance - pad) % slot == 0 ? distance - pad : 0;
    lengths[count++] = length;
    previous = at;
    if (count >= 2 && length != 0 && lengths[count - 2] == length) return static_cast<int32_t>(length);
  }
  if (data_ends && count == 1 && lengths[0] != 0) {
    const size_t end = previous + lengths[0] + padding(previous);
    if (end + 4 >= size && end <= size + 4) return static_cast<int32_t>(lengths[0]);
  }
  return 0;
}

// ---- Input life -----------------------------------------------------------------

void ReleaseDecoderInput(DecoderState& s) {
  if (s.stream.file != nullptr || s.stream.buffer != nullptr) BitStreamClose(s.stream);
  s.stream = BitStream{};
  CloseProbe(s.probe);
  FreeBuffer(s.pcm_samp);
  FreeBuffer(s.sample_code);
  FreeBuffer(s.fraction);
  ReleaseAllocTable(s.info);
  s.info.alloc = nullptr;
  s.info.table_number = -1;
  if (s.pcm_queue_handle != 0) {
    GlobalBlockUnlock(s.pcm_queue_handle);
    GlobalBlockFree(s.pcm_queue_handle);
  }
  s.pcm_queue_handle = 0;
  s.pcm_queue = nullptr;
  if (s.input_handle != 0) GlobalBlockFree(s.input_handle);
  s.input_handle = 0;
  s.queue_fill = 0;
  s.stage.staged_count = 0;
}

uint16_t OpenDecoderInput(DecoderState& s, const char* file_name, const std::string& data_path,
                          int32_t* sample_rate, int16_t* bits_per_sample, int16_t* channels,
                          int32_t* buffer_size) {
  // One input at a time; a name that does not fit is refused before
  // anything is opened (a shortened name would be another file).
  if (s.input_handle != 0 || file_name == nullptr) return 0;
  if (std::strlen(file_name) >= sizeof s.file_name) return 0;
  // Only a regular file has a length to measure and can be read more than
  // once; a device or a FIFO would never end or be read only in part.
  if (FileKindOf(file_name) == FileKind::kOther) {
    DebugFormat(MessageText(SubdecMessage::kNotRegularFile), file_name);
    return 0;
  }
  const int16_t file = FileOpenRead(file_name);
  if (file == kFileError) return 0;
  const int32_t length = FileSeekEnd(file);
  FileClose(file);

  const uint16_t handle = GlobalBlockAlloc(kGlobalMoveable | kGlobalShare, sizeof(InputHandleBlock));
  if (handle == 0) return 0;
  if (sample_rate != nullptr) *sample_rate = 44100;
  if (bits_per_sample != nullptr) *bits_per_sample = 16;
  if (channels != nullptr) *channels = 2;
  if (buffer_size != nullptr) *buffer_size = 16384;
  if (data_path.empty() || LoadTableIndex(data_path.c_str()) != 0) {
    GlobalBlockFree(handle);
    return 0;
  }
  s.input_handle = handle;  // released with the rest from here on
  // The window is read now rather than at the first synthesis, so that an
  // input is refused instead of decoding to silence without it.
  ReleaseSynthesisAtUnload();
  if (!PrepareSynthesis(s.synthesis)) {
    ReleaseDecoderInput(s);
    return 0;
  }
  s.pcm_samp = static_cast<PcmSampleBlock*>(AllocBuffer(sizeof(PcmSampleBlock), "PCM Samp"));
  s.sample_code = static_cast<SampleCodeBlock*>(AllocBuffer(sizeof(SampleCodeBlock), "Sample"));
  s.fraction = static_cast<FractionBlock*>(AllocBuffer(sizeof(FractionBlock), "fraction"));
  s.header = FrameHeader{};
  s.info = FrameInfo{};
  s.info.header = &s.header;
  s.info.alloc = nullptr;
  s.info.table_number = -1;
  std::strcpy(s.file_name, file_name);
  s.file_length = length < 0 ? 0 : length;
  BitStreamOpen(s.stream, s.file_name, kStreamBufferBytes);
  if (buffer_size != nullptr) *buffer_size = kReportedBufferBytes;
  s.pcm_queue_handle = GlobalBlockAlloc(kGlobalMoveable, kQueueBytes);
  s.pcm_queue = static_cast<uint8_t*>(GlobalBlockLock(s.pcm_queue_handle));
  if (s.pcm_samp == nullptr || s.sample_code == nullptr || s.fraction == nullptr ||
      !BitStreamUsable(s.stream) || s.pcm_queue == nullptr) {
    ReleaseDecoderInput(s);
    return 0;
  }
  s.queue_fill = 0;
  s.frame_bytes = 0;
  s.stage.staged_count = 0;
  s.bad_frame_run = 0;
  s.mode = 0;
  s.channels = 0;
  s.header_usable = false;
  s.table_missing = false;
  s.unreadable_tables = 0;
  s.stream_finished = false;
  s.repeat_slots = 0;
  s.repeat_channels = 0;
  s.audio_end = 0;
  s.confirm_first = true;
  s.free_layer = 0;
  s.free_frequency = 0;
  s.free_length = 0;
  s.free_kbps = 0;
  s.stats = DecoderStats{};
  ResetSynthesisHistory(s.synthesis);
  FindTags(s);

  // A file whose first frame cannot be decoded is refused: its numbers
  // would come from a header that was never read or cannot be used, or it
  // would decode nothing but replaced frames for want of its table.
  if (DecodeFrame(s) != 0 || !s.header_usable || s.table_missing) {
    ReleaseDecoderInput(s);
    return 0;
  }
  const FrameHeader& h = s.header;
  s.first_kbps = h.bitrate_index == 0 ? s.free_kbps : BitrateKbps(h.layer, h.bitrate_index);
  const int32_t rate = static_cast<int32_t>(SampleRateKhz(h.sampling_frequency) * 1000.0);
  if (channels != nullptr) *channels = s.info.channels;
  if (sample_rate != nullptr) *sample_rate = rate;
  auto* block = static_cast<InputHandleBlock*>(GlobalBlockLock(handle));
  if (block == nullptr) {
    ReleaseDecoderInput(s);
    return 0;
  }
  block->option_word = BuildOptionWord(h);
  block->sample_rate = rate;
  block->estimated_size = EstimateDecodedSize(s.file_length, s.first_kbps, rate, s.info.channels);
  GlobalBlockUnlock(handle);
  return handle;
}

int32_t ReadDecoderInput(DecoderState& s, uint8_t* destination, int32_t byte_count) {
  if (byte_count <= 0 || destination == nullptr || s.pcm_queue == nullptr) {
    s.frame_bytes = 0;
    return 0;
  }
  // A request larger than the queue can take is served in rounds: decode
  // while the queue has room for what one frame can add, hand over, repeat.
  int32_t delivered = 0;
  bool decoding = true;
  for (;;) {
    const int32_t wanted = byte_count - delivered;
    while (decoding && wanted > s.queue_fill && s.queue_fill <= kQueueDecodeLimit)
      if (DecodeFrame(s) != 0) decoding = false;
    const int32_t m = std::min(wanted, s.queue_fill);
    std::memcpy(destination + delivered, s.pcm_queue, static_cast<size_t>(m));
    std::memmove(s.pcm_queue, s.pcm_queue + m, static_cast<size_t>(s.queue_fill - m));
    s.queue_fill -= m;
    delivered += m;
    if (delivered == byte_count || !decoding) break;
  }
  s.frame_bytes = delivered;
  s.stats.bytes_delivered += delivered;
  return delivered;
}
