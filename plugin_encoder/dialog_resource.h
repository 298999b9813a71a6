// Dialog resource 102 of the encoder: the options dialog, as data.
#pragma once

#include <cstdint>

#include "platform/dialog.h"

inline constexpr uint16_t kOptionsDialogResource = 102;

// Control ids of the options dialog.
inline constexpr int16_t kIdLayer1 = 1003;
inline constexpr int16_t kIdLayer2 = 1004;
inline constexpr int16_t kIdModel1 = 1006;
inline constexpr int16_t kIdModel2 = 1007;
inline constexpr int16_t kIdEmphasisNone = 1008;
inline constexpr int16_t kIdEmphasis5015 = 1009;
inline constexpr int16_t kIdEmphasisCcitt = 1010;
inline constexpr int16_t kIdBitrateList = 1012;
inline constexpr int16_t kIdCrc = 1019;
inline constexpr int16_t kIdCopyright = 1020;
inline constexpr int16_t kIdOriginal = 1021;
inline constexpr int16_t kIdJointStereo = 1022;

extern const DialogTemplate kOptionsDialog;
