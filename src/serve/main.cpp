// kelvor-serve: the local web service and map page (`kelvor serve` runs it).
#include <CLI/CLI.hpp>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "application/databases.h"
#include "application/errors.h"
#include "kelvor/version.h"
#include "serve/http_server.h"
#include "serve/service.h"

namespace {

// The write end is used by the signal handler and by main's last step, the read end by the watcher
// thread.
int stop_pipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, and write is one; begin_stop is not for a
// handler, so the byte hands the work to the watcher thread.
extern "C" void on_stop_signal(int) {
  // The write may change errno just when the interrupted code is about to read its own.
  const int saved = errno;
  const char c = 's';
  (void)!::write(stop_pipe[1], &c, 1);
  errno = saved;
}

// readlink adds no terminating zero, so the string is built from the returned length. A program at
// /usr/bin/x gives "/usr/bin"; a failed read gives an empty text, for which find_leaflet skips the
// folder beside the program.
std::string program_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<std::size_t>(n));
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Judges the text alone, without resolving a name; the result only decides whether the warning
// about other machines is printed.
bool loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

void fail(const std::string& message) { std::fprintf(stderr, "kelvor serve: error: %s\n", message.c_str()); }

}  // namespace

// Exit codes: 0 after a requested stop, 2 for bad options or a RequestError while loading, 1 for
// other failures.
int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string data, cors, leaflet;
  bool no_cache = false;
  kelvor::serve::Limits limits;
  // A worker holds its connection while the client reads one answer and
  // sends the next request; with one worker a core, the core idles through
  // that round trip (15 % of it for a local client). Two a core keep it busy.
  limits.threads = 2 * std::max(2u, std::thread::hardware_concurrency());
  kelvor::serve::ServiceOptions service;

  CLI::App app{"kelvor serve: the flood-peak estimates as a local web service and a map page.\n"
               "Open the printed address in a browser; the API is described at /api/v1/openapi.json.",
               "kelvor serve"};
  app.set_version_flag("--version", std::string("kelvor ") + kelvor::version());
  app.add_option("--host", host, "Address to listen on (default 127.0.0.1: this machine only)");
  app.add_option("--port", port, "Port (default 8080; 0: any free port, printed)")->check(CLI::Range(0, 65535));
  app.add_option("--data", data, "Folder of mv664.dat and rec664.txt (default as for kelvor estimate)");
  app.add_flag("--no-cache", no_cache, "Parse the data files even when the cache holds their image");
  app.add_option("--threads", limits.threads, "Workers, each serving one connection at a time (default: twice the cores)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--queue", limits.queue, "Connections waiting for a worker before new ones get 503 (default 64)")
      ->check(CLI::Range(1, 100000));
  app.add_option("--cors", service.cors_origin, "Let pages of this origin (https://host:port) call the API");
  app.add_option("--leaflet", leaflet, "Folder of leaflet.js and leaflet.css (default: the installed package's)");
  app.add_option("--json-limit", service.json_limit, "Largest site request, bytes (default 65536)")
      ->check(CLI::Range(std::size_t{256}, std::size_t{1} << 24));
  app.add_option("--batch-limit", service.batch_limit, "Largest batch body, bytes (default 8388608)")
      ->check(CLI::Range(std::size_t{256}, std::size_t{1} << 30));
  app.add_option("--batch-rows", service.batch_rows, "Most sites in one batch (default 100000)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{10000000}));
  app.add_option("--batch-threads", service.batch_threads, "Workers of one batch (default 2)")->check(CLI::Range(1, 256));
  app.add_option("--header-timeout", limits.header_seconds, "Seconds for a request's line and headers (default 10)")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--io-timeout", limits.io_seconds, "Seconds one read or write may wait (default 5)")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--stop-grace", limits.stop_grace_seconds,
                 "Seconds a long response may run on after SIGINT or SIGTERM (default 5)")
      ->check(CLI::Range(0.0, 3600.0));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11's exit prints the message and gives 0 for help and version; its many other codes
    // become the single code 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  ::signal(SIGPIPE, SIG_IGN);  // a client gone mid-answer is a failed write, not the end
  // The pipe must exist before the handlers are installed, or an early signal would write to
  // descriptor -1.
  if (::pipe(stop_pipe) != 0) {
    fail(std::string("cannot make the stop pipe: ") + std::strerror(errno));
    return 1;
  }
  struct sigaction sa{};
  // The zeroed sa_flags leave SA_RESTART off, so a signal can interrupt a blocking call with
  // EINTR; the watcher's loop allows for that.
  sa.sa_handler = on_stop_signal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  // Declared before the server and so destroyed after it: the server's routes hold a pointer into
  // the service.
  std::unique_ptr<kelvor::serve::Service> svc;
  try {
    service.data_dir = kelvor::app::resolve_data_dir(data);
    service.use_cache = !no_cache;
    service.leaflet_dir = kelvor::serve::find_leaflet(leaflet, program_dir());
    // A folder named by the user is the only place searched, so finding nothing there is an error;
    // without the option it is only a warning further down.
    if (!leaflet.empty() && service.leaflet_dir.empty()) throw kelvor::app::RequestError("--leaflet: no leaflet.js and leaflet.css in " + leaflet);
    svc = std::make_unique<kelvor::serve::Service>(service);
  } catch (const kelvor::app::RequestError& e) {
    fail(e.what());
    return 2;
  } catch (const std::exception& e) {
    fail(e.what());
    return 1;
  }

  kelvor::serve::HttpServer server(limits);
  // The library has one cap for all paths, so it must admit the larger limit; the service holds
  // each endpoint to its own. With 65536 and 8388608 the cap is 8388608.
  server.set_payload_max_length(std::max(service.json_limit, service.batch_limit));
  server.set_tcp_nodelay(true);
  svc->install(server);
  // It sends requests through the routes, so it must follow install, and it must come before
  // listening starts the workers.
  server.prime();
  // The port the system chose replaces the 0, so that the address printed below can be opened.
  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port < 0) {
      fail("cannot listen on " + host);
      return 1;
    }
  } else if (!server.bind_to_port(host, port)) {
    fail("cannot listen on " + host + ":" + std::to_string(port) + " (in use, or not an address of this machine)");
    return 1;
  }
  if (!loopback(host))
    std::fprintf(stderr,
                 "kelvor serve: warning: listening on %s: other machines can reach the service; "
                 "it has no TLS and no login of its own, so put it behind a proxy that has them\n",
                 host.c_str());
  if (service.leaflet_dir.empty())
    std::fprintf(stderr, "kelvor serve: warning: no Leaflet library found (package libjs-leaflet); the page has no map\n");
  // An IPv6 address needs brackets in a URL, to part its colons from the port's: "::1" becomes
  // "[::1]".
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::printf("kelvor serve: listening on http://%s:%d/ (%d stations, %zu workers; Ctrl-C stops)\n",
              shown_host.c_str(), port, svc->stations(), limits.threads);
  // Output to a pipe or file is buffered in blocks, so a program waiting for this line would not
  // see it without the flush.
  std::fflush(stdout);

  // Sleeps until a byte comes: 's' from a signal stops the server, 'q' from main only ends the
  // thread. A signal that came during loading has left its byte in the pipe and is read here.
  std::thread watcher([&server] {
    pollfd p{stop_pipe[0], POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    char c;
    if (::read(stop_pipe[0], &c, 1) == 1 && c == 's') server.begin_stop();
  });
  const bool ok = server.listen_after_bind();
  // Listening ended without a signal (it failed): let the watcher go too.
  const char quit = 'q';
  (void)!::write(stop_pipe[1], &quit, 1);
  // The thread uses the server by reference, and destroying a thread not yet joined would end the
  // program, so it is joined before main returns on either path.
  watcher.join();
  if (!server.stopping() && !ok) {
    fail("the server stopped unexpectedly");
    return 1;
  }
  std::fprintf(stderr, "kelvor serve: stopped\n");
  return 0;
}
