// A network address as the user writes it: "HOST:PORT", "[V6]:PORT",
// "HOST" or "[V6]". --listen and --broker read it the same way and differ
// only in what they do with a part that is left out.
#pragma once
#include <string>

namespace cli {

struct HostPort {
  std::string host; // empty for ":PORT" and "[]:PORT": the caller's default
  int port = -1; // -1 when none was given
};

// A name with more than one ':' and no brackets is a bare IPv6 address, all
// host. False for an unclosed '[', anything after "]" but ":PORT", and a
// PORT that is not a number from 0 to 65535.
[[nodiscard]] bool SplitHostPort(const std::string& arg, HostPort* out);

} // namespace cli
