// The debugger messages of the encoder core, one a line: name and text (a
// format of DebugFormat where it has conversions, else sent as it is).
#pragma once

#include <cstddef>

#include "platform/messages.h"

#define MPEG_ENCODER_MESSAGES(X) \
  X(kAnalysisWindow, "Please check analysis window table 'enwindow'\n") \
  X(kAnalysisWindowIndex, "Check index in analysis window table\n")              \
  X(kNotScaled, "Not scaled properly %d %d %d %d\n")

enum class EncoderMessage { MPEG_ENCODER_MESSAGES(MPEG_MESSAGE_NAME) };
inline constexpr const char* kEncoderMessageTexts[] = {MPEG_ENCODER_MESSAGES(MPEG_MESSAGE_TEXT)};
constexpr const char* MessageText(EncoderMessage message) {
  return kEncoderMessageTexts[static_cast<size_t>(message)];
}
