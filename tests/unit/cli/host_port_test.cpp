// The address forms --listen and --broker share; what each does with a part
// left out is its own (Listen.Forms in station_test.cpp, the broker's default
// ports in tests/cli/mqtt_test.py).
#include <gtest/gtest.h>

#include "cli/host_port.h"

namespace {

TEST(HostPort, SplitsEveryFormAndRefusesWhatIsNoAddress) {
  struct Case {
    const char* arg;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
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
  };
  for (const Case& c : cases) {
    cli::HostPort hp;
    hp.port = 12345; // a port left over from before must not survive
    EXPECT_EQ(cli::SplitHostPort(c.arg, &hp), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(hp.host, c.host) << c.arg;
      EXPECT_EQ(hp.port, c.port) << c.arg;
    }
  }
}

} // namespace
