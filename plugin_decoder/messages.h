// The debugger messages of SUBDEC, one a line: name and text (a format of
// DebugFormat where it has conversions, else sent as it is).
#pragma once

#include <cstddef>

#include "platform/messages.h"

#define MPEG_SUBDEC_MESSAGES(X) \
  X(kNotRegularFile, "\"%s\" is not a regular file.\n")

enum class SubdecMessage { MPEG_SUBDEC_MESSAGES(MPEG_MESSAGE_NAME) };
inline constexpr const char* kSubdecMessageTexts[] = {MPEG_SUBDEC_MESSAGES(MPEG_MESSAGE_TEXT)};
constexpr const char* MessageText(SubdecMessage message) {
  return kSubdecMessageTexts[static_cast<size_t>(message)];
}
