// The address forms --listen and --broker share, and what --listen makes of
// a part left out (the broker's default ports: tests/cli/mqtt_test.py).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/host_port.h"
#include "cli/http_server.h"

namespace {

struct Case {
  const char* arg;
  bool ok;
  const char* host;
  int port;
};

using Parse = std::function<bool(const std::string&, std::string*, int*)>;

void ExpectEach(const std::vector<Case>& cases, const Parse& parse) {
  for (const Case& c : cases) {
    std::string host = "left over";
    int port = 12345; // a value from before must not survive
    EXPECT_EQ(parse(c.arg, &host, &port), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.arg;
      EXPECT_EQ(port, c.port) << c.arg;
    }
  }
}

TEST(HostPort, SplitsEveryFormAndRefusesWhatIsNoAddress) {
  ExpectEach(
      {
          {"127.0.0.1:9717", true, "127.0.0.1", 9717},
          {"broker.lan", true, "broker.lan", -1},
          {"[::1]:1883", true, "::1", 1883},
          {"[fe80::1]", true, "fe80::1", -1},
          {"::1", true, "::1", -1}, // more than one ':' unbracketed: all host
          {"fe80::1:80", true, "fe80::1:80", -1},
          {":8080", true, "", 8080},
          {"[]:8080", true, "", 8080},
          {"", true, "", -1},
          {"h:0", true, "h", 0},
          {"h:65535", true, "h", 65535},
          {"h:65536", false, "", 0},
          {"h:-1", false, "", 0},
          {"h:99999999999999999999", false, "", 0},
          {"h:", false, "", 0},
          {"h:80x", false, "", 0},
          {"h:0x50", false, "", 0},
          {"[::1", false, "", 0},
          {"[::1]80", false, "", 0},
          {"[::1]:", false, "", 0},
      },
      [](const std::string& arg, std::string* host, int* port) {
        cli::HostPort hp{*host, *port};
        const bool ok = cli::SplitHostPort(arg, &hp);
        *host = hp.host;
        *port = hp.port;
        return ok;
      });
}

// --listen needs the port, and an address left out is loopback.
TEST(HostPort, ListenNeedsAPortAndListensOnLoopbackByDefault) {
  ExpectEach(
      {
          {"127.0.0.1:9717", true, "127.0.0.1", 9717},
          {"0.0.0.0:80", true, "0.0.0.0", 80},
          {":8080", true, "127.0.0.1", 8080},
          {"[::1]:9000", true, "::1", 9000},
          {"localhost:0", true, "localhost", 0},
          {"127.0.0.1", false, "", 0},
          {"127.0.0.1:", false, "", 0},
          {"127.0.0.1:65536", false, "", 0},
          {"127.0.0.1:-1", false, "", 0},
          {"::1:80", false, "", 0},
          {"[::1:80", false, "", 0},
          {"h:80x", false, "", 0},
      },
      cli::ParseListen);
}

} // namespace
