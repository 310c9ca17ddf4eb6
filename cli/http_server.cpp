/*
 * Serves text that callbacks make on request, from a background thread with a pool of workers.
 * Start configures the server, adds the routes and binds before it starts the thread, so a bind
 * error reaches the caller directly; Stop ends the listening and joins. Body functions run on the
 * workers, possibly several at once, so the data they read needs its own locking.
 */
#include "cli/http_server.h"

#include <httplib.h>

#include <cstring>

#include "cli/host_port.h"
#include "cli/message_text.h"
#include "platform/thread.h"

namespace cli {
namespace {

constexpr size_t kWorkers = 8;
constexpr time_t kTimeout = 5; // s for reading a request and writing an answer
constexpr size_t kMaxBody = 1024; // GET and HEAD carry none

} // namespace

bool ParseListen(const std::string& arg, std::string* host, int* port) {
  HostPort hp;
  if (!SplitHostPort(arg, &hp) || hp.port < 0) return false;
  *host = hp.host.empty() ? "127.0.0.1" : hp.host;
  *port = hp.port;
  return true;
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

// The thread uses server_ through this, so it has to end before the members go; destroying a
// joinable std::thread would also terminate the program.
HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& host, int port, std::vector<HttpRoute> routes,
                       std::string* error) {
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_read_timeout(kTimeout, 0);
  s.set_write_timeout(kTimeout, 0);
  s.set_keep_alive_timeout(1);
  s.set_keep_alive_max_count(5);
  s.set_tcp_nodelay(true); // headers and body are two writes: no delayed-ACK stall between them
  s.set_payload_max_length(kMaxBody);
  // Runs before routing, so other methods get 405 whatever the path. Unhandled lets the request go
  // on to the routes.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("only GET and HEAD\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  for (HttpRoute& r : routes) {
    // The path as a pattern that matches only itself.
    std::string pattern;
    // The library can read a path as a regular expression: "/a.b" becomes "/a\.b", whose dot
    // matches only a dot.
    for (char c : r.path) {
      if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
      pattern += c;
    }
    // r is captured by copy because routes ends with Start while the handlers live on in the
    // server. Get answers HEAD as well.
    s.Get(pattern, [r](const httplib::Request&, httplib::Response& res) {
      res.set_content(r.body(), r.contentType.c_str());
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      // The page runs only its own inline script and talks only to us.
      res.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                     "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'");
    });
  }
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Keeps a text already set, such as the 405 one above; other errors get their number as the
    // body.
    if (res.body.empty())
      res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
  });
  if (port == 0) {
    port_ = s.bind_to_any_port(host);
    if (port_ <= 0) {
      *error = Text<CliText::HttpCannotListen>(host, std::strerror(errno));
      return false;
    }
  } else {
    if (!s.bind_to_port(host, port)) {
      const char* why = std::strerror(errno); // before anything else may touch errno
      *error = Text<CliText::HttpCannotListen>(host + ":" + std::to_string(port), why);
      return false;
    }
    port_ = port;
  }
  if (!plat::StartThread(thread_, [this] { server_->listen_after_bind(); })) {
    *error = Text<CliText::HttpNoThread>();
    return false;
  }
  return true;
}

void HttpServer::Stop() {
  // Without a running thread there is nothing to stop: Start failed or was not called, or an
  // earlier Stop has joined it.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

} // namespace cli
