// The debugger messages of SUBENC, one a line: name and text (a format of
// DebugFormat where it has conversions, else sent as it is).
#pragma once

#include <cstddef>

#include "platform/messages.h"

#define MPEG_SUBENC_MESSAGES(X) \
  X(kFrameLength, " (prog fail) Sent %ld bits = %ld slots plus %ld\n") \
  X(kCannotOpenData, "Could not open %s!\n")

enum class SubencMessage { MPEG_SUBENC_MESSAGES(MPEG_MESSAGE_NAME) };
inline constexpr const char* kSubencMessageTexts[] = {MPEG_SUBENC_MESSAGES(MPEG_MESSAGE_TEXT)};
constexpr const char* MessageText(SubencMessage message) {
  return kSubencMessageTexts[static_cast<size_t>(message)];
}
