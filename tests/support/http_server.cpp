#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace calm::test {
namespace {

using Clock = std::chrono::steady_clock;

// A head that grows past this without a blank line is refused; the check runs before each read, so
// up to one buffer more may arrive.
constexpr std::size_t kMaxRequestHead = 16 * 1024;

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at zero so a passed deadline makes poll return at once rather than block for ever on a
  // negative timeout.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// One connection's socket, watched together with the server's wake pipe so
// that every wait ends as soon as the server stops.
class Connection {
 public:
  Connection(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

  enum class Wait { Ready, Woken, TimedOut };

  Wait waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
      int n = ::poll(fds, 2, millisecondsUntil(deadline));
      // The remaining time is recomputed on each retry, so an interrupt does not extend the
      // deadline.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Wait::TimedOut;
      if (fds[1].revents) return Wait::Woken;
      return Wait::Ready;
    }
  }

  // The request head, up to the blank line; nullopt when none came in time.
  std::optional<std::string> readHead(Clock::time_point deadline) const {
    std::string head;
    char buffer[2048];
    // The terminator may arrive split across reads, so the whole buffer is searched each time.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxRequestHead) return std::nullopt;
      if (waitFor(POLLIN, deadline) != Wait::Ready) return std::nullopt;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return head.substr(0, head.find("\r\n\r\n"));
  }

  bool send(std::string_view bytes, Clock::time_point deadline) const {
    while (!bytes.empty()) {
      if (waitFor(POLLOUT, deadline) != Wait::Ready) return false;
      // MSG_NOSIGNAL turns a peer reset into an EPIPE error rather than SIGPIPE; MSG_DONTWAIT
      // keeps a partial send from blocking past the poll.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whether the client closed the connection before the deadline or a stop.
  bool waitForClientClose(Clock::time_point deadline) const {
    char buffer[512];
    // POLLRDHUP reports the peer's shutdown; any data the client sends is read and dropped.
    while (waitFor(POLLIN | POLLRDHUP, deadline) == Wait::Ready) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }

  // Sleeps, but ends at once when the server stops. Whether it slept through.
  bool pause(std::chrono::milliseconds delay) const {
    pollfd wake = {wakeFd_, POLLIN, 0};
    // Returns false when woken by the stop pipe, or on a poll error.
    return ::poll(&wake, 1, static_cast<int>(delay.count())) == 0;
  }

 private:
  int fd_;
  int wakeFd_;
};

// For "GET /a?b=1 HTTP/1.1" the method is GET and the target /a?b=1. Each following line with a
// colon becomes a header with leading spaces trimmed from the value; lines without one are
// skipped.
HttpRequestRecord parseHead(const std::string& head) {
  HttpRequestRecord record;
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  std::size_t firstSpace = requestLine.find(' ');
  std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace != std::string::npos) {
    record.method = requestLine.substr(0, firstSpace);
    record.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  }
  while (lineEnd != std::string::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
    record.headers.emplace_back(line.substr(0, colon),
                                valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  return record;
}

std::string responseHead(const HttpRoute& route) {
  std::string head =
      "HTTP/1.1 " + std::to_string(route.status) + " " + reasonPhrase(route.status) + "\r\n";
  if (!route.contentType.empty()) head += "Content-Type: " + route.contentType + "\r\n";
  if (route.contentDisposition) {
    head += "Content-Disposition: " + *route.contentDisposition + "\r\n";
  }
  for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
  switch (route.framing) {
    case HttpRoute::Framing::ContentLength:
      // A declaredLength lets the header claim a size other than the body actually sent.
      head +=
          "Content-Length: " + std::to_string(route.declaredLength.value_or(route.body.size())) +
          "\r\n";
      break;
    case HttpRoute::Framing::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case HttpRoute::Framing::CloseDelimited:
      break;
  }
  // Every response closes the connection, so one request is served per connection.
  return head + "Connection: close\r\n\r\n";
}

std::string chunk(std::string_view piece) {
  char size[32];
  // Chunk sizes are hexadecimal: a 26-byte piece is framed as "1a\r\n", the bytes, then "\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return std::string(size) + std::string(piece) + "\r\n";
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Limits limits) : limits_(limits) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "LoopbackHttpServer: pipe2: " << std::strerror(errno);
    return;
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, read back by getsockname.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "LoopbackHttpServer: cannot listen on 127.0.0.1: " << std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void LoopbackHttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // The pipe is never read, so once written it wakes every poll for good.
  if (wakeWrite_ >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &byte, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  // No connection thread starts once the accept thread has ended.
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // Joined outside the lock, since each connection thread takes the mutex to record its request.
  for (auto& connection : connections) connection.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  changed_.notify_all();
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  std::string url = "http://127.0.0.1:" + std::to_string(port_);
  if (path.empty() || path.front() != '/') url += '/';
  return url + std::string(path);
}

void LoopbackHttpServer::setRoute(std::string path, HttpRoute route) {
  // Paths are stored with a leading slash to match the path serve() cuts from the target.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(route);
}

std::vector<HttpRequestRecord> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::stalledDisconnects() const {
  std::lock_guard lock(mutex_);
  return stalledDisconnects_;
}

bool LoopbackHttpServer::waitForStalledDisconnects(std::size_t count,
                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; false means the count was still short at the
  // timeout.
  return changed_.wait_for(lock, timeout, [&] { return stalledDisconnects_ >= count; });
}

void LoopbackHttpServer::acceptLoop() {
  // accepted counts successful accepts only; after maxConnections the loop ends and later
  // connections are never accepted.
  for (std::size_t accepted = 0; accepted < limits_.maxConnections;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      ADD_FAILURE() << "LoopbackHttpServer: accept: " << std::strerror(errno);
      return;
    }
    ++accepted;
    std::lock_guard lock(mutex_);
    // The thread closes its socket itself when serve returns, on every path.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LoopbackHttpServer::serve(int fd) {
  Connection connection(fd, wakeRead_);
  std::optional<std::string> head = connection.readHead(Clock::now() + limits_.requestLimit);
  if (!head) return;
  HttpRequestRecord record = parseHead(*head);
  // The query is dropped for the lookup: /a?b=1 uses the route for /a.
  std::string path = record.target.substr(0, record.target.find('?'));

  HttpRoute route;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(record);
    auto found = routes_.find(path);
    if (found != routes_.end()) {
      route = found->second;
    } else {
      route = HttpRoute::withBody("no route for " + path);
      route.status = 404;
    }
  }
  changed_.notify_all();

  // Sending is bounded like the stall: a client that stops reading cannot
  // hold the thread for ever.
  const auto sendDeadline = Clock::now() + limits_.stallLimit;
  if (!connection.send(responseHead(route), sendDeadline)) return;

  std::string_view body = route.body;
  // stallAfterBytes sends only that prefix and then keeps the connection open without finishing
  // the response.
  if (route.stallAfterBytes) body = body.substr(0, std::min(*route.stallAfterBytes, body.size()));
  const std::size_t pieceSize =
      route.pieceSize ? route.pieceSize : std::max<std::size_t>(1, body.size());
  for (std::size_t offset = 0; offset < body.size(); offset += pieceSize) {
    // No delay precedes the first piece, and a stop during a delay abandons the response.
    if (offset > 0 && route.pieceDelay.count() > 0 && !connection.pause(route.pieceDelay)) return;
    std::string_view piece = body.substr(offset, pieceSize);
    bool sent = route.framing == HttpRoute::Framing::Chunked
                    ? connection.send(chunk(piece), sendDeadline)
                    : connection.send(piece, sendDeadline);
    if (!sent) return;
  }

  if (route.stallAfterBytes) {
    // Only a client that closes within stallLimit is counted.
    if (connection.waitForClientClose(Clock::now() + limits_.stallLimit)) {
      {
        std::lock_guard lock(mutex_);
        ++stalledDisconnects_;
      }
      changed_.notify_all();
    }
    return;
  }
  // The zero-size chunk ends a chunked body; shutting down the write side then signals end of
  // file, which is how a close-delimited body ends.
  if (route.framing == HttpRoute::Framing::Chunked) connection.send("0\r\n\r\n", sendDeadline);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace calm::test
