// The station's run: options, the scan loop that finds instruments and
// starts their workers, the HTTP server and the service's notifications.
#pragma once
#include <string>
#include <vector>

#include "cli/alerts.h"
#include "cli/http_server.h"
#include "cli/mqtt_publisher.h"

namespace cli {

struct ServeArgs {
  std::vector<std::string> drives;
  std::string listen = "127.0.0.1:" + std::to_string(kDefaultHttpPort);
  double scanEvery = 3.0;
  double staleAfter = 10.0;
  AlertArgs alerts;
  MqttOptions mqtt; // broker "": no MQTT
  std::string log; // --log FILE ("": none)
  std::string logFormat = "csv";
  double logEvery = 1.0;
  std::string unit; // --unit ("": the instrument's uSv/h and uSv)
};

int RunServe(const ServeArgs& a);
std::string ServeFooter();

} // namespace cli
