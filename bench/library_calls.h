// The maths-library calls the encoder makes, caught on their way from
// subenc.so to libm: this program defines atan2, cos, exp, log, log10, pow,
// sin, sincos and sqrt itself and exports them, so the plug-in's calls bind
// here; each passes straight to the library's own function, and while a
// recording runs its arguments are also kept. Replaying the kept arguments
// through the library's functions, alone in a loop, times the calls by
// themselves: the floor they set under an encode. They are replayed twice:
// each function's calls together, and all calls in the order the encode
// made them (each still independent of the one before), which costs more,
// since the functions then take turns in the processor's caches and
// predictors as they do in the encode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace library_calls {

struct CallTime {
  std::string name;
  uint64_t calls = 0;
  double seconds = 0.0;  // the replay of this function's calls alone
};

struct Recording {
  std::vector<CallTime> functions;
  double in_order_seconds = 0.0;  // the replay of all calls in the order made
};

// Starts keeping arguments (and clears what an earlier recording timed).
void StartRecording();
// Ends the recording, replays what is still kept, and returns per function
// the calls made and the replay time, and the time of the replay in call
// order. Arguments are replayed in batches whenever the kept ones fill
// their buffer, so memory stays bounded.
Recording StopRecording();
// False when the plug-in's calls did not reach the definitions here (the
// replay would then time nothing).
bool Caught();

}  // namespace library_calls
