// LoopbackHttpServer: a small HTTP/1.1 server on 127.0.0.1 that a test starts
// and stops itself, for URL-session tests.
//
// It listens on an ephemeral port from construction and answers each
// connection with one response from the route the test set for the request's
// path (the query is ignored; an unknown path gets 404), then closes the
// connection. A route chooses the status, the headers, the body and how its
// end is marked (a declared Content-Length, chunked, or the close of the
// connection), and can declare a length but stall: send the head (and part of
// the body) and then hold the connection silent until the client goes away.
//
// Everything is bounded: the server takes at most Limits::maxConnections
// connections, waits at most Limits::requestLimit for a request head, and
// holds a stalled connection at most Limits::stallLimit. stop() (also run by
// the destructor) wakes every thread at once and joins it.
//
// Threads: construct and destroy on one thread (the test's). setRoute(),
// requests(), stalledDisconnects(), waitForStalledDisconnects(), port() and
// url() on any thread. The server's own threads (one accepting, one per
// connection) never call into the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace calm::test {

struct HttpRoute {
  enum class Framing { ContentLength, Chunked, CloseDelimited };

  int status = 200;
  std::string body;
  Framing framing = Framing::ContentLength;
  // With ContentLength framing: the length to declare instead of the body's.
  std::optional<std::uint64_t> declaredLength;
  // Empty: no Content-Type header.
  std::string contentType = "application/octet-stream";
  std::optional<std::string> contentDisposition;
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the head and this many bytes of the body, then go silent until the
  // client leaves, the server stops or the stall limit passes.
  std::optional<std::size_t> stallAfterBytes;
  // The body goes out in pieces of this size (0: at once), with a pause
  // between pieces.
  std::size_t pieceSize = 0;
  std::chrono::milliseconds pieceDelay{0};

  static HttpRoute withBody(std::string body, std::string contentType = "text/plain") {
    HttpRoute route;
    route.body = std::move(body);
    route.contentType = std::move(contentType);
    return route;
  }
};

struct HttpRequestRecord {
  std::string method;
  std::string target;  // As sent: path and query.
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackHttpServer {
 public:
  struct Limits {
    std::size_t maxConnections = 64;
    std::chrono::milliseconds requestLimit{5000};
    std::chrono::milliseconds stallLimit{10000};
  };

  // Fails the test (and serves nothing) when it cannot listen.
  LoopbackHttpServer() : LoopbackHttpServer(Limits{}) {}
  explicit LoopbackHttpServer(Limits limits);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Idempotent.
  void stop();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/path"; a missing leading '/' is added.
  std::string url(std::string_view path) const;

  // `path` with or without its leading '/'.
  void setRoute(std::string path, HttpRoute route);

  std::vector<HttpRequestRecord> requests() const;
  // Stalled connections that the client closed before the server let go.
  std::size_t stalledDisconnects() const;
  bool waitForStalledDisconnects(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void acceptLoop();
  void serve(int fd);

  const Limits limits_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  std::map<std::string, HttpRoute> routes_;
  std::vector<HttpRequestRecord> requests_;
  std::vector<std::thread> connections_;
  std::size_t stalledDisconnects_ = 0;
};

}  // namespace calm::test
