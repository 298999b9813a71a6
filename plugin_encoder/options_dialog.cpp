// The encoder's options dialog: FILTERGETOPTIONS runs dialog resource 102
// modally and DIALOGMSGPROC keeps its controls and the option word in step.
// Also the platform extras with which a host picks how the dialog is shown.
#include "plugin_encoder/options_dialog.h"

#include <cstring>

#include "common/frame_header.h"
#include "platform/dialog.h"
#include "platform/platform.h"
#include "platform/terminal/dialog_terminal.h"
#include "plugin_encoder/dialog_resource.h"
#include "plugin_encoder/encoder_state.h"
#include "velm_filter.h"

namespace {

OptionsDialogState g_options;

// Ordinal of DIALOGMSGPROC in this library's export table.
constexpr uint16_t kDialogProcOrdinal = 20;

// Layer II: bit 0 = bitrate allowed with one channel, bit 1 = with two
// (the standard's table of allowed bitrate and mode combinations), by
// bitrate index 1..14.
constexpr int16_t kLayer2ChannelMask[15] = {0, 1, 1, 1, 3, 1, 3, 3, 3, 3, 3, 2, 2, 2, 2};

constexpr int kBitrateEntries = 14;

// The sample rate the list describes: the thresholds of
// GETSUGGESTEDSAMPLETYPE.
int32_t ShownRate(int32_t rate) {
  if (rate <= 32075) return 32000;
  if (rate <= 44100) return 44100;
  return 48000;
}

void FillBitrateList(uint16_t dialog) {
  ComboResetContent(dialog, kIdBitrateList);
  int layer = IsDlgButtonChecked(dialog, kIdLayer1) != 0 ? 1 : 2;
  char text[kBitrateEntrySize];
  for (int k = 1; k <= kBitrateEntries; ++k) {
    FormatBitrateEntry(text, sizeof text, layer, k, g_options.dialog_rate,
                       g_options.dialog_channels);
    ComboAddString(dialog, kIdBitrateList, text);
  }
}

void InitDialog(uint16_t dialog) {
  uint32_t word = g_options.dialog_options;
  g_options.dialog_selection = static_cast<int16_t>(VelmOptionBitrateIndex(word) - 1);
  CheckDlgButton(dialog, (word & VELM_OPT_LAYER1) != 0 ? kIdLayer1 : kIdLayer2, 1);
  CheckDlgButton(dialog, (word & VELM_OPT_MODEL1) != 0 ? kIdModel1 : kIdModel2, 1);
  int16_t emphasis = (word & VELM_OPT_EMPHASIS_50_15) != 0   ? kIdEmphasis5015
                     : (word & VELM_OPT_EMPHASIS_CCITT) != 0 ? kIdEmphasisCcitt
                                                             : kIdEmphasisNone;
  CheckDlgButton(dialog, emphasis, 1);
  if ((word & VELM_OPT_CRC) != 0) CheckDlgButton(dialog, kIdCrc, 1);
  if ((word & VELM_OPT_COPYRIGHT) != 0) CheckDlgButton(dialog, kIdCopyright, 1);
  if ((word & VELM_OPT_ORIGINAL) != 0) CheckDlgButton(dialog, kIdOriginal, 1);
  if ((word & VELM_OPT_JOINT_STEREO) != 0) CheckDlgButton(dialog, kIdJointStereo, 1);
  // Joint stereo means nothing for one channel; the box keeps its check.
  if (g_options.dialog_channels == 1) EnableWindow(GetDlgItem(dialog, kIdJointStereo), false);
  FillBitrateList(dialog);
  // Index 0 or 15 gives a position outside the list: nothing is selected.
  ComboSetCurSel(dialog, kIdBitrateList, g_options.dialog_selection);
}

void AcceptDialog(uint16_t dialog) {
  uint32_t word = 0;
  if (IsDlgButtonChecked(dialog, kIdLayer1) != 0) word |= VELM_OPT_LAYER1;
  if (IsDlgButtonChecked(dialog, kIdLayer2) != 0) word |= VELM_OPT_LAYER2;
  if (IsDlgButtonChecked(dialog, kIdModel1) != 0) word |= VELM_OPT_MODEL1;
  if (IsDlgButtonChecked(dialog, kIdModel2) != 0) word |= VELM_OPT_MODEL2;
  if (IsDlgButtonChecked(dialog, kIdEmphasisNone) != 0) word |= VELM_OPT_NO_EMPHASIS;
  if (IsDlgButtonChecked(dialog, kIdEmphasis5015) != 0) word |= VELM_OPT_EMPHASIS_50_15;
  if (IsDlgButtonChecked(dialog, kIdEmphasisCcitt) != 0) word |= VELM_OPT_EMPHASIS_CCITT;
  // No selection (-1) gives bitrate index 0.
  g_options.dialog_selection = static_cast<int16_t>(ComboGetCurSel(dialog, kIdBitrateList) + 1);
  word |= static_cast<uint32_t>(static_cast<int32_t>(g_options.dialog_selection)) << 8;
  if (IsDlgButtonChecked(dialog, kIdCrc) != 0) word |= VELM_OPT_CRC;
  if (IsDlgButtonChecked(dialog, kIdCopyright) != 0) word |= VELM_OPT_COPYRIGHT;
  if (IsDlgButtonChecked(dialog, kIdOriginal) != 0) word |= VELM_OPT_ORIGINAL;
  if (IsDlgButtonChecked(dialog, kIdJointStereo) != 0) word |= VELM_OPT_JOINT_STEREO;
  g_options.dialog_options = word;
  EndDialog(dialog, 1);
}

// A layer button was clicked: the list shows the other layer's bitrates at
// the same position (the position is kept, not the bitrate).
void SwitchLayer(uint16_t dialog) {
  int32_t position = ComboGetCurSel(dialog, kIdBitrateList);
  FillBitrateList(dialog);
  ComboSetCurSel(dialog, kIdBitrateList, position);
}

}  // namespace

namespace {
// The dialog resources of this library.
const DialogResourceEntry kResources[] = {
    {kOptionsDialogResource, &kOptionsDialog},
};
}  // namespace

std::span<const DialogResourceEntry> EncoderDialogResources() { return kResources; }

const OptionsDialogState& ModuleOptionsDialog() { return g_options; }

void FormatBitrateEntry(char* out, size_t capacity, int layer, int bitrate_index,
                        int32_t sample_rate, int16_t channels) {
  int b = BitrateKbps(layer, bitrate_index);
  // Bits per sample with a kilobit of 1024 bits.
  double x = static_cast<double>(b) / static_cast<double>(ShownRate(sample_rate)) * 1024.0;
  int w = static_cast<int>(x);
  int h = static_cast<int>((x - w) * 100.0);
  bool marked = layer == 2 && bitrate_index >= 1 && bitrate_index <= kBitrateEntries &&
                (channels & kLayer2ChannelMask[bitrate_index]) == 0;
  FormatText(out, capacity, "%s%d K-bits/sec, %01d.%02d bits/sample%s", b < 100 ? " " : "", b, w, h,
             marked ? "**" : "");
}

extern "C" {

VELM_EXPORT uint32_t FILTERGETOPTIONS(uint16_t owner_window, uint16_t instance, int32_t sample_rate,
                                      int16_t channels, int16_t ignored, uint32_t option_word) {
  g_options.dialog_options = option_word == 0 ? VELM_OPT_DEFAULT : option_word;
  g_options.dialog_rate = sample_rate;
  g_options.dialog_channels = channels;
  // The procedure and the resource are this library's own: an instance
  // handle of any other module finds neither, and the dialog is not created.
  FarProc proc = ProcByOrdinal(EncoderOrdinals(), instance, kDialogProcOrdinal);
  int16_t result = proc == nullptr ? kDialogFailed
                                   : DialogBoxRun(EncoderDialogResources(), instance,
                                                  kOptionsDialogResource, owner_window,
                                                  reinterpret_cast<DialogProc>(proc));
  return result == 0 ? 0 : g_options.dialog_options;
}

VELM_EXPORT int16_t DIALOGMSGPROC(uint16_t dialog, uint16_t message, uint16_t wparam,
                                  int32_t lparam) {
  switch (message) {
    case kWmInitDialog:
      InitDialog(dialog);
      return 1;  // the platform focuses the first control that takes it
    case kWmCommand:
      switch (static_cast<int16_t>(wparam)) {
        case kIdOk:
          AcceptDialog(dialog);
          return 1;
        case kIdCancel:
          EndDialog(dialog, 0);
          return 1;
        case kIdLayer1:
        case kIdLayer2:
          SwitchLayer(dialog);
          return 1;
        default:
          return 0;  // list notifications and the rest are ignored
      }
    case kWmClose:
      PostMessage(dialog, kWmCommand, static_cast<uint16_t>(kIdCancel), 0);
      return 1;
    default:
      return 0;
  }
}

VELM_EXPORT int32_t PlatformSetDialogPresentation(int32_t kind, const char* script) {
  switch (kind) {
    case VELM_DIALOG_NONE:
      DialogSetPresentation(nullptr);
      return 1;
    case VELM_DIALOG_SCRIPT:
      return DialogUseScript(script) ? 1 : 0;
    case VELM_DIALOG_TERMINAL:
      DialogUseTerminal();
      return 1;
    default:
      return 0;
  }
}

VELM_EXPORT int32_t PlatformDialogState(char* text, int32_t capacity) {
  const std::string& state = DialogLastState();
  if (text != nullptr && capacity > 0) {
    size_t n = state.size() < static_cast<size_t>(capacity - 1) ? state.size()
                                                                : static_cast<size_t>(capacity - 1);
    std::memcpy(text, state.data(), n);
    text[n] = '\0';
  }
  return static_cast<int32_t>(state.size());
}

}  // extern "C"
