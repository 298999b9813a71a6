/*
 * Encodes one matrix case and hashes the resulting stream, and turns stored hash lines into a map
 * keyed by case name.
 */
#include "interop/manifest.h"

#include <sstream>

namespace interop {

// Writes *error only on failure; success leaves its old text.
std::string StreamHashOf(const EncodeCase& c, const std::string& dir, std::string* error) {
  const EncodeResult r = EncodeCaseWithPlugin(c, dir + "/" + c.name + ".mp2");
  if (!r.loaded) {
    *error = r.load_error;
    return "";
  }
  if (r.handle == 0) {
    *error = "open refused";
    return "";
  }
  return Sha256Hex(r.stream);
}

std::map<std::string, std::string> ParseManifest(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash;
    // A name without a hash is skipped, further fields are ignored, and a repeated name keeps its
    // last hash.
    if (fields >> name >> hash) out[name] = hash;
  }
  return out;
}

}  // namespace interop
