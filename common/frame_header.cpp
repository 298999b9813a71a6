// The constant tables of ISO/IEC 11172-3 that describe a frame: bitrates
// per layer, sample rates and the joint-stereo bound of each mode extension.
#include "common/frame_header.h"

#include "platform/platform.h"
#include "common/messages.h"

// Row 0 stands for no layer so that the row is the layer number itself.
const int16_t bitrate_kbps[4][15] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};

const double sample_rate_khz[3] = {44.1, 48.0, 32.0};

namespace {
// First jointly coded subband, [layer 1..3][mode_extension 0..3].
const int16_t kJsBound[4][4] = {
    {0, 0, 0, 0},
    {4, 8, 12, 16},
    {4, 8, 12, 16},
    {0, 4, 8, 16},
};
}  // namespace

int16_t BitrateKbps(int layer, int bitrate_index) {
  if (layer < 1 || layer > 3 || bitrate_index < 0 || bitrate_index > 14) return 0;
  return bitrate_kbps[layer][bitrate_index];
}

double SampleRateKhz(int sampling_frequency) {
  if (sampling_frequency < 0 || sampling_frequency > 2) return 0.0;
  return sample_rate_khz[sampling_frequency];
}

int16_t js_bound(int16_t layer, int16_t mode_extension) {
  if (layer < 1 || layer > 3 || mode_extension < 0 || mode_extension > 3) {
    DebugFormat(MessageText(CommonMessage::kJointStereoBound), layer, mode_extension);
    return -1;
  }
  return kJsBound[layer][mode_extension];
}
