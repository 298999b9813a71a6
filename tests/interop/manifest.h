// The determinism manifest: one SHA-256 of the encoded stream per matrix
// configuration, in the text form of hashes.txt ("<case> <hash>" lines,
// '#' comments).
#pragma once

#include <map>
#include <string>

#include "interop/encoder_matrix.h"

namespace interop {

// Hash of the case's stream as encoded by the loaded subenc.so; empty when
// the plug-in could not be loaded or refused the case.
std::string StreamHashOf(const EncodeCase& c, const std::string& dir, std::string* error);
// Parses manifest text into case -> hash.
std::map<std::string, std::string> ParseManifest(const std::string& text);

}  // namespace interop
