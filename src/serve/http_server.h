// The HTTP server under `kelvor serve`: the library's server with the limits
// a service on a shared machine needs. A connection gets a worker only while
// a place is free; beyond the bounded queue it is answered 503 at once. Its
// request line and headers must arrive within a deadline (a client sending a
// byte a second cannot hold a worker), every read and write must make
// progress within a timeout, and a stop lets the requests in flight finish
// while the listening socket is already closed.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvor::serve {

struct Limits {
  std::size_t threads = 4;              // workers, each serving one connection at a time
  std::size_t queue = 64;               // connections waiting for a worker; beyond: 503
  double header_seconds = 10.0;         // request line and headers, from the first byte awaited
  std::size_t header_bytes = 64 * 1024; // request line and headers together
  double body_seconds = 120.0;          // the body, once the headers are in
  double io_seconds = 5.0;              // longest wait for one read or write to progress
  double keep_alive_seconds = 5.0;      // idle time between requests on a connection
  std::size_t keep_alive_requests = 100;
  double stop_grace_seconds = 5.0;      // a long response still running is cut after this
  int retry_after_seconds = 2;          // the 503's advice
};

// The JSON error document every refusal carries ({code, message, field}).
std::string error_body(const std::string& code, const std::string& message, const std::string& field = "");

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(const Limits& limits);
  ~HttpServer() override;

  // Headers every response carries (the policy of the page and the API).
  void set_common_headers(std::vector<std::pair<std::string, std::string>> headers);

  // Stops accepting now; requests in flight run on. Safe from any thread
  // (not from a signal handler).
  void begin_stop();
  bool stopping() const { return stopping_.load(); }
  // Whether a long response should give up: the grace after a stop is over.
  bool past_grace() const;

  const Limits& limits() const { return limits_; }

  // Runs one request through the routes before any worker exists; call it
  // after the routes are installed, before listening. The library builds
  // some tables on first use (the methods it knows, the Range header's
  // patterns) as local statics; its build is not instrumented, so a race
  // detector sees one worker fill such a table and another read it with no
  // order between them. Built here, they come before every worker.
  void prime();

  // Called from a handler: the connection closes once this answer is out,
  // for an answer given with the request's body still unread (the rest of
  // the body must not be taken for the next request).
  static void close_after_answer();

 private:
  class Queue;
  bool process_and_close_socket(socket_t sock) override;
  void refuse(socket_t sock);

  Limits limits_;
  std::vector<std::pair<std::string, std::string>> common_headers_;
  std::atomic<bool> stopping_{false};
  std::atomic<long long> stop_at_ns_{0};
};

}  // namespace kelvor::serve
