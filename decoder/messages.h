// The debugger messages of the decoder core, one a line: name and text (a
// format of DebugFormat where it has conversions, else sent as it is).
#pragma once

#include <cstddef>

#include "platform/messages.h"

#define MPEG_DECODER_MESSAGES(X) \
  X(kSynthesisWindow, "Please check synthesis window table 'dewindow'\n") \
  X(kSynthesisWindowIndex, "Check index in synthesis window table\n")

enum class DecoderMessage { MPEG_DECODER_MESSAGES(MPEG_MESSAGE_NAME) };
inline constexpr const char* kDecoderMessageTexts[] = {MPEG_DECODER_MESSAGES(MPEG_MESSAGE_TEXT)};
constexpr const char* MessageText(DecoderMessage message) {
  return kDecoderMessageTexts[static_cast<size_t>(message)];
}
