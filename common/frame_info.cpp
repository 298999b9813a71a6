// Stream parameters of a frame and the choice of the Layer II allocation
// table (ISO/IEC 11172-3 Annex B, Table B.2: per-channel bitrate and rate).
#include "common/frame_info.h"

#include "common/named_buffer.h"
#include "common/table_file.h"

void DeriveFrameInfo(FrameInfo& info) {
  const FrameHeader& header = *info.header;
  info.actual_mode = header.mode;
  info.channels = header.mode == 3 ? 1 : 2;
  info.sblimit = header.layer == 2 ? PickAllocTable(info) : 32;
  info.js_bound = header.mode == 1 ? js_bound(header.layer, header.mode_extension) : info.sblimit;
}

int16_t AllocTableNumber(int kbps, int channels, int16_t sampling_frequency) {
  const int b = kbps / (channels == 1 ? 1 : 2);
  const int f = static_cast<int>(SampleRateKhz(sampling_frequency));  // 44.1 -> 44
  if ((f == 48 && b >= 56) || (b >= 56 && b <= 80)) return 0;
  if (f != 48 && b >= 96) return 1;
  if (f != 32 && b <= 48) return 2;
  return 3;
}

int16_t PickAllocTable(FrameInfo& info) {
  const FrameHeader& header = *info.header;
  // Bitrate index 15 and a reserved sampling frequency read as 0 here; the
  // decoder rejects such headers before they reach the derivation.
  const int16_t number = AllocTableNumber(BitrateKbps(header.layer, header.bitrate_index),
                                          info.channels, header.sampling_frequency);
  if (number == info.table_number) return info.sblimit;

  FreeBuffer(info.alloc);
  info.alloc = static_cast<AllocTable*>(AllocBuffer(sizeof(AllocTable), "alloc"));
  // Recorded before the load, so a table that fails stays failed for the
  // frames that choose it again.
  info.table_number = number;
  if (info.alloc == nullptr) return -1;
  return LoadAllocTable(number, info.alloc);
}

void ReleaseAllocTable(FrameInfo& info) {
  FreeBuffer(info.alloc);
  info.table_number = -1;
}
