// The maths-library calls the encoder makes, caught on their way from
// subenc.so to libm: this program defines atan2, cos, exp, log, log10, pow,
// sin, sincos and sqrt itself and exports them, so the plug-in's calls bind
// here; each passes straight to the library's own function, and while a
// recording runs its arguments are also kept. Replaying the kept arguments
// through the library's functions, alone in a loop, times the calls by
// themselves: the floor they set under an encode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace library_calls {

struct CallTime {
  std::string name;
  uint64_t calls = 0;
  double seconds = 0.0;  // the replay of the calls alone
};

// Starts keeping arguments (and clears what an earlier recording timed).
void StartRecording();
// Ends the recording, replays what is still kept, and returns per function
// the calls made and the replay time. Arguments are replayed in batches
// whenever the kept ones fill their buffer, so memory stays bounded.
std::vector<CallTime> StopRecording();
// False when the plug-in's calls did not reach the definitions here (the
// replay would then time nothing).
bool Caught();

}  // namespace library_calls
