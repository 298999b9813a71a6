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

int16_t PickAllocTable(FrameInfo& info) {
  const FrameHeader& header = *info.header;
  int channels = info.channels == 1 ? 1 : 2;
  // Bitrate index 15 and a reserved sampling frequency read as 0 here; the
  // decoder rejects such headers before they reach the derivation.
  int b = BitrateKbps(header.layer, header.bitrate_index) / channels;
  int f = static_cast<int>(SampleRateKhz(header.sampling_frequency));  // 44.1 -> 44
  int16_t number;
  if ((f == 48 && b >= 56) || (b >= 56 && b <= 80)) {
    number = 0;
  } else if (f != 48 && b >= 96) {
    number = 1;
  } else if (f != 32 && b <= 48) {
    number = 2;
  } else {
    number = 3;
  }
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
