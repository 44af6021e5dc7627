#include "serve/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kelvor::serve {

namespace {

using Clock = std::chrono::steady_clock;

// Set on the thread that answers connections the queue had no room for.
thread_local bool answering_busy = false;
// Set by a handler that answered without reading the whole body.
thread_local bool close_after = false;

int millis(double seconds) { return static_cast<int>(std::max(0.0, seconds) * 1000.0); }

// Waits for `events` on the socket for at most `ms`; false on timeout or error.
bool wait_for(socket_t sock, short events, int ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string address_of(const sockaddr_storage& a, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return text;
}

// A connection's socket with deadlines: the request line and headers must be
// in before `header_deadline`, the body before `body_deadline`, and each read
// or write must progress within the I/O timeout.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, const Limits& limits) : sock_(sock), limits_(limits) {}

  // A new request begins: its headers' clock starts.
  void start_request() {
    deadline_ = Clock::now() + std::chrono::milliseconds(millis(limits_.header_seconds));
    in_headers_ = true;
    header_read_ = 0;
    tail_ = 0;
  }
  bool timed_out() const { return timed_out_; }
  bool has_buffered() const { return off_ < size_; }

  bool is_readable() const override {
    if (off_ < size_) return true;
    return wait_for(sock_, POLLIN, read_wait());
  }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, millis(limits_.io_seconds)); }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ >= size_) {
      const int wait = read_wait();
      if (wait <= 0 || !wait_for(sock_, POLLIN, wait)) {
        timed_out_ = true;
        return -1;
      }
      ssize_t n;
      do n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      off_ = 0;
      size_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, size_ - off_);
    std::memcpy(ptr, buffer_ + off_, n);
    off_ += n;
    if (in_headers_) {
      watch_headers(ptr, n);
      // Headers without end would be held in memory without end: the parser
      // bounds each line, not their number.
      if (in_headers_ && (header_read_ += n) > limits_.header_bytes) return -1;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = address_of(a, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = address_of(a, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  int read_wait() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::min<long long>(left, millis(limits_.io_seconds)));
  }
  // The blank line that ends the headers (CR LF CR LF, or bare LFs, which
  // the parser also takes) moves the clock to the body's.
  void watch_headers(const char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const char c = p[k];
      if (c == '\n') {
        if (tail_ != 0) {
          in_headers_ = false;
          deadline_ = Clock::now() + std::chrono::milliseconds(millis(limits_.body_seconds));
          return;
        }
        tail_ = 1;
      } else {
        tail_ = (c == '\r' && tail_ == 1) ? 2 : 0;
      }
    }
  }

  socket_t sock_;
  const Limits& limits_;
  Clock::time_point deadline_{};
  bool in_headers_ = true;
  bool timed_out_ = false;
  int tail_ = 0;  // 1: a line just ended; 2: and a CR followed
  std::size_t header_read_ = 0;
  char buffer_[4096];
  std::size_t off_ = 0, size_ = 0;
};

// A request held in memory, its answer thrown away.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string request) : in_(std::move(request)) {}
  bool is_readable() const override { return off_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, in_.size() - off_);
    std::memcpy(ptr, in_.data() + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string in_;
  std::size_t off_ = 0;
};

}  // namespace

std::string error_body(const std::string& code, const std::string& message, const std::string& field) {
  nlohmann::json j = {{"code", code}, {"message", message}, {"field", nullptr}};
  if (!field.empty()) j["field"] = field;
  // A name or value sent by the client may be any bytes: shown, never a fault.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Workers taking connections from a bounded queue; a connection that finds
// the queue full goes to one thread that answers 503 and closes it.
class HttpServer::Queue : public httplib::TaskQueue {
 public:
  Queue(std::size_t threads, std::size_t capacity) : capacity_(capacity) {
    for (std::size_t k = 0; k < threads; ++k) workers_.emplace_back([this] { work(false); });
    workers_.emplace_back([this] { work(true); });
  }
  ~Queue() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    enum { queued, refused, dropped } to = dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.size() < capacity_) {
        jobs_.push_back(std::move(fn));
        to = queued;
      } else if (refusals_.size() < REFUSALS_HELD) {
        refusals_.push_back(std::move(fn));
        to = refused;
      }
    }
    if (to == dropped) {  // not even room to answer: closed at once on this thread
      answering_busy = true;
      fn();
      answering_busy = false;
      return;
    }
    (to == refused ? refuse_cv_ : jobs_cv_).notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      done_ = true;
    }
    jobs_cv_.notify_all();
    refuse_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  static constexpr std::size_t REFUSALS_HELD = 1024;

  void work(bool refuser) {
    answering_busy = refuser;
    auto& jobs = refuser ? refusals_ : jobs_;
    auto& cv = refuser ? refuse_cv_ : jobs_cv_;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv.wait(lock, [&] { return !jobs.empty() || done_; });
        if (jobs.empty()) return;  // done, and every accepted connection answered
        fn = std::move(jobs.front());
        jobs.pop_front();
      }
      fn();
    }
  }

  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable jobs_cv_, refuse_cv_;
  std::deque<std::function<void()>> jobs_, refusals_;
  std::vector<std::thread> workers_;
  bool done_ = false;
};

HttpServer::HttpServer(const Limits& limits) : limits_(limits) {
  set_keep_alive_max_count(limits_.keep_alive_requests);  // as the header the library writes says
  set_keep_alive_timeout(static_cast<time_t>(limits_.keep_alive_seconds));
  new_task_queue = [this] { return new Queue(std::max<std::size_t>(1, limits_.threads), limits_.queue); };
}

HttpServer::~HttpServer() = default;

void HttpServer::set_common_headers(std::vector<std::pair<std::string, std::string>> headers) {
  common_headers_ = headers;
  httplib::Headers h;
  for (auto& [k, v] : headers) h.emplace(k, v);
  set_default_headers(h);
}

void HttpServer::close_after_answer() { close_after = true; }

void HttpServer::prime() {
  // A plain answer (with a range, for the range patterns) and a streamed
  // one: the chunked writer has tables of its own, built on first use.
  const std::string site = "id,lat,lon,area\nprime,43.2,-101.1,100\n";
  for (const std::string& request :
       {std::string("GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-0\r\n\r\n"),
        "POST /api/v1/batch HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/csv\r\nContent-Length: " +
            std::to_string(site.size()) + "\r\n\r\n" + site}) {
    MemoryStream stream(request);
    bool closed = false;
    close_after = false;
    (void)process_request(stream, true, closed, nullptr);
  }
  close_after = false;
}

void HttpServer::begin_stop() {
  if (stopping_.exchange(true)) return;
  const auto at = Clock::now() + std::chrono::milliseconds(millis(limits_.stop_grace_seconds));
  stop_at_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  stop();
}

bool HttpServer::past_grace() const {
  if (!stopping_) return false;
  return Clock::now().time_since_epoch() >= std::chrono::nanoseconds(stop_at_ns_.load());
}

void HttpServer::refuse(socket_t sock) {
  const std::string body = error_body("busy", "the server is busy; try again in a moment");
  std::string head = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: " +
                     std::to_string(limits_.retry_after_seconds) + "\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n";
  for (auto& [k, v] : common_headers_) head += k + ": " + v + "\r\n";
  const std::string all = head + "\r\n" + body;
  // A fresh socket's send buffer holds this small answer without waiting.
  (void)::send(sock, all.data(), all.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Closing with the request unread would reset the connection and lose the
  // answer: read what has come, briefly, after saying we are done.
  ::shutdown(sock, SHUT_WR);
  char sink[4096];
  const auto until = Clock::now() + std::chrono::milliseconds(200);
  while (Clock::now() < until && wait_for(sock, POLLIN, 50)) {
    const ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  if (answering_busy) {
    refuse(sock);
    ::close(sock);
    return true;
  }
  bool ok = true;
  bool body_unread = false;
  {
    DeadlineStream stream(sock, limits_);
    for (std::size_t served = 0; served < limits_.keep_alive_requests && !stopping_; ++served) {
      // Between requests: wait for the next one, a little at a time, so that
      // a stop does not wait out an idle client.
      if (served > 0 && !stream.has_buffered()) {
        const auto until = Clock::now() + std::chrono::milliseconds(millis(limits_.keep_alive_seconds));
        bool ready = false;
        while (!stopping_ && Clock::now() < until)
          if ((ready = wait_for(sock, POLLIN, 100))) break;
        if (!ready) break;
      }
      stream.start_request();
      const bool last = served + 1 == limits_.keep_alive_requests || stopping_;
      bool closed = false;
      close_after = false;
      ok = process_request(stream, last, closed, nullptr);
      body_unread = close_after;
      if (!ok || closed || close_after) break;
    }
  }
  if (body_unread) {
    // The client may still be sending the body we refused: closing now would
    // reset the connection and lose our answer. Read it away, bounded.
    ::shutdown(sock, SHUT_WR);
    char sink[16384];
    std::size_t drained = 0;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (drained < (std::size_t{64} << 20) && Clock::now() < until && wait_for(sock, POLLIN, 100)) {
      const ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace kelvor::serve
