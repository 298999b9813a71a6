// The debugger messages of the shared code (bit streams, tables, buffers,
// headers), one a line: name and text (a format of DebugFormat where it has
// conversions, else sent as it is).
#pragma once

#include <cstddef>

#include "platform/messages.h"

#define MPEG_COMMON_MESSAGES(X) \
  X(kAllocationTable, "Please check bit allocation table %s\n")                    \
  X(kTooManyBits, "Cannot read or write more than %d bits at a time.\n")          \
  X(kCannotCreate, "Could not create \"%s\".\n")                                   \
  X(kCannotFind, "Could not find \"%s\".\n")                                       \
  X(kCannotAllocate, "Unable to allocate %s\n")                                    \
  X(kJointStereoBound, "js_bound bad layer/modext (%d/%d)\n")

enum class CommonMessage { MPEG_COMMON_MESSAGES(MPEG_MESSAGE_NAME) };
inline constexpr const char* kCommonMessageTexts[] = {MPEG_COMMON_MESSAGES(MPEG_MESSAGE_TEXT)};
constexpr const char* MessageText(CommonMessage message) {
  return kCommonMessageTexts[static_cast<size_t>(message)];
}
