// The debugger messages of the psychoacoustic models, one a line: name and
// text (a format of DebugFormat where it has conversions, else sent as it is).
#pragma once

#include <cstddef>

#include "platform/messages.h"

#define MPEG_PSYCHO_MESSAGES(X) \
  X(kFactorLimit, "permute:: product of square free factors exceeds allowed limit\n") \
  X(kThresholdTableNumber, "absthr table: Not valid table number\n")                 \
  X(kCheckTable, "Please check %s table\n")                                          \
  X(kThresholdTableError, "error in absthr table %s") /* no line end */              \
  X(kSamplingFrequency, "error, invalid sampling frequency: %d Hz\n")               \
  X(kLayerThree, "layer 3 is not currently supported\n")                            \
  X(kCodingLayer, "error, invalid MPEG/audio coding layer: %d\n")                   \
  X(kBoundaryTable, "Please check %s boundary table\n")                              \
  X(kBandTable, "Please check frequency and cband table %s\n")                       \
  X(kBoundaryIndex, "Please check index %d in cbound table %s\n")                    \
  X(kBandIndex, "Please check index %d in freq-cb table %s\n")

enum class PsychoMessage { MPEG_PSYCHO_MESSAGES(MPEG_MESSAGE_NAME) };
inline constexpr const char* kPsychoMessageTexts[] = {MPEG_PSYCHO_MESSAGES(MPEG_MESSAGE_TEXT)};
constexpr const char* MessageText(PsychoMessage message) {
  return kPsychoMessageTexts[static_cast<size_t>(message)];
}
