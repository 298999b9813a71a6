// Digests of the PCM that subdec.so decodes, per stream: every stream of the
// encoder matrix, every stream of the decoder comparison (made by the peer
// encoders) and a set of damaged streams made from our own encoder's output
// (cut, bits flipped, junk inserted, headers changed, hexadecimal text).
// pcm_hashes.txt stores one line per stream, "<case> <stream sha256> <pcm
// sha256>", so that a change of the decoder's output shows, bit for bit, and
// a changed input stream (a new peer version) is told apart from it.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace interop {

enum class DigestSource { kMatrix, kPeer, kDamaged };

struct DigestCase {
  std::string name;  // unique; letters, digits and '_' only
  DigestSource source = DigestSource::kMatrix;
  size_t index = 0;  // into EncoderMatrix(), DecoderCases() or the damaged streams
};

// Every stream whose decoded PCM is pinned, in a fixed order.
const std::vector<DigestCase>& DigestCases();
// Test names print as the case name.
inline void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

struct Digest {
  std::string error;   // why the stream could not be made or decoded; empty when it was
  std::string stream;  // SHA-256 of the input file
  std::string pcm;     // SHA-256 of the decoded 16-bit PCM, or "refused" when the open refused
  size_t samples = 0;  // decoded 16-bit samples
};
// Makes the case's stream in `dir` and decodes it with subdec.so.
Digest DigestOf(const DigestCase& c, const std::string& dir);

// Parses manifest text ("<case> <stream> <pcm>" lines, '#' comments).
std::map<std::string, Digest> ParseDigestManifest(const std::string& text);

}  // namespace interop
