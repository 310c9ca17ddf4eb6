// The station's HTTP server (cpp-httplib, Linux build): a fixed set of
// routes whose bodies the program makes, GET and HEAD only, no file from
// disk, small requests, short time-outs, a few worker threads.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace cli {

struct HttpRoute {
  std::string path;
  std::string contentType;
  std::function<std::string()> body;
};

// "ADDR:PORT", "[V6]:PORT" or ":PORT" (127.0.0.1); port 0 takes any free port.
bool ParseListen(const std::string& arg, std::string* host, int* port);

inline constexpr int kDefaultHttpPort = 9717;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds (so a port in use is known at once) and serves on a thread of its own.
  bool Start(const std::string& host, int port, std::vector<HttpRoute> routes, std::string* error);
  int port() const { return port_; }
  // Stops accepting, lets the requests under way finish, joins.
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

} // namespace cli
