// A secret (a password, a token) read from a file, never from the command
// line. Linux build only, as the commands that take one are.
#pragma once
#include <string>

namespace cli {

struct SecretFile {
  std::string text; // the first line, without its line end
  // The group or other users may read the file: the caller warns, as careful
  // tools do about a loose key.
  bool readableByOthers = false;
};

// False when the file cannot be opened or read.
[[nodiscard]] bool ReadSecretFile(const std::string& path, SecretFile* out);

} // namespace cli
