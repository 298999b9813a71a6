// Holds the decoder's statistics of a stream against the strict syntax
// checker's report of the same bytes: the two count independently.
#pragma once

#include <string>

#include "support/frame_syntax.h"
#include "velm_filter.h"

namespace test_support {

// Empty when every count, first frame and first offset agree; otherwise one
// line per difference.
std::string StatsDisagreement(const DecoderStats& stats, const frame_syntax::Report& report);

}  // namespace test_support
