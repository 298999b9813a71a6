// The encoder's options dialog: its module-level state and the text of one
// bitrate list entry. FILTERGETOPTIONS and DIALOGMSGPROC are declared in
// velm_filter.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dialog.h"

// Dialog state of the library; keeps the values of the last call.
struct OptionsDialogState {
  uint32_t dialog_options = 0;   // option word being edited (0 before any call)
  int32_t dialog_rate = 44100;   // sample rate of the sound, Hz
  int16_t dialog_channels = 2;   // channel count of the sound
  int16_t dialog_selection = 0;  // bitrate list position (0 = bitrate index 1)
};

const OptionsDialogState& ModuleOptionsDialog();

// The library's dialog resources (the options dialog, kOptionsDialogResource).
std::span<const DialogResourceEntry> EncoderDialogResources();

// Longest entry: "384 K-bits/sec, 12.28 bits/sample**" (35 characters).
inline constexpr size_t kBitrateEntrySize = 40;

// Text of the list entry for bitrate index (1..14) of layer (1 or 2) for a
// sound of sample_rate Hz and channels channels, into out (kBitrateEntrySize
// bytes or more).
void FormatBitrateEntry(char* out, size_t capacity, int layer, int bitrate_index,
                        int32_t sample_rate, int16_t channels);
