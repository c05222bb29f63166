/*
 * Performs one HTTP(S) GET through libcurl on a detached worker thread and reports it through the
 * handlers. start() spawns run(), which creates an easy and a multi handle. perform() then
 * configures the request and loops over curl_multi_perform and curl_multi_poll until libcurl
 * finishes, cancel() is seen, a handler fails or the idle limit passes. After that run() frees the
 * handles and calls finish(). receiveHeader() parses header lines into status_ and headers_, and
 * deliverHead() hands over the final head before any body bytes; a handler's error is kept in
 * stopError_. Other threads touch only cancelled_ and multi_, the latter under multiMutex_.
 */
#include "platform/foundation/url_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/foundation/log.h"
#include "platform/foundation/url_error.h"

namespace platform::url_internal {
namespace {

// libcurl may write up to CURL_ERROR_SIZE bytes into errorBuffer_, a 256-byte array.
static_assert(CURL_ERROR_SIZE <= 256, "Transfer::errorBuffer_ is too small");

constexpr long kMaxRedirects = 16;
// The longest the worker sleeps in one poll when no request time-out bounds
// it; cancel() wakes it sooner.
constexpr std::chrono::milliseconds kLongestPoll{1000};

// The function-local static runs curl_global_init once per process, thread-safely. A failure is
// logged once and remembered, so every later transfer fails at once without retrying.
bool globalInit() {
  static const bool ok = [] {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
      log("URLSession: libcurl failed to initialise: %s", curl_easy_strerror(code));
    return code == CURLE_OK;
  }();
  return ok;
}

// Any libcurl result not listed here becomes kUnknown.
int urlErrorCodeFor(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return url_error::kTimedOut;
    case CURLE_URL_MALFORMAT:
      return url_error::kBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return url_error::kUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return url_error::kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return url_error::kCannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return url_error::kNetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return url_error::kHTTPTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return url_error::kBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return url_error::kCannotDecodeContentData;
    case CURLE_PEER_FAILED_VERIFICATION:
      return url_error::kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return url_error::kSecureConnectionFailed;
    default:
      return url_error::kUnknown;
  }
}

bool isRedirect(int status) { return status >= 300 && status < 400; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Matches the name case-insensitively and requires a non-empty value. receiveHeader() uses it to
// tell a redirect libcurl will follow from a 3xx that has to be reported as the final response.
bool hasLocation(const HTTPURLResponse::HeaderList& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const auto& header) {
    std::string_view name = header.first;
    return name.size() == 8 && curl_strnequal(name.data(), "Location", 8) && !header.second.empty();
  });
}

}  // namespace

// The constructor is private, so every Transfer is owned by a shared_ptr, as start() needs for
// shared_from_this().
std::shared_ptr<Transfer> Transfer::create(TransferRequest request, TransferHandlers handlers) {
  return std::shared_ptr<Transfer>(new Transfer(std::move(request), std::move(handlers)));
}

Transfer::Transfer(TransferRequest request, TransferHandlers handlers)
    : request_(std::move(request)), handlers_(std::move(handlers)) {}

Transfer::~Transfer() = default;

void Transfer::start() {
  try {
    // The thread's copy of the shared_ptr keeps the Transfer alive until run() returns, whatever
    // the caller drops.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  } catch (const std::system_error& e) {
    // No worker exists, so onFinish runs on the calling thread.
    finish(makeURLError(url_error::kUnknown, request_.url, e.what()));
  }
}

void Transfer::cancel() {
  // The flag is set before the lock is taken, so a worker that has not yet published multi_ still
  // sees it at its first loop check or in a callback.
  cancelled_.store(true);
  std::lock_guard lock(multiMutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

void Transfer::run() {
  if (!globalInit()) {
    finish(makeURLError(url_error::kUnknown, request_.url, "libcurl could not be initialised"));
    return;
  }
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  ErrorPtr error;
  // Either handle failing skips perform(); the cleanup below frees whichever one was made.
  if (!easy || !multi) {
    error = makeURLError(url_error::kUnknown, request_.url, "libcurl refused a new handle");
  } else {
    easy_ = easy;
    {
      std::lock_guard lock(multiMutex_);
      multi_ = multi;
    }
    error = perform(easy, multi);
    {
      // Cleared before curl_multi_cleanup, so cancel() never wakes a freed handle.
      std::lock_guard lock(multiMutex_);
      multi_ = nullptr;
    }
    easy_ = nullptr;
  }
  // The easy handle is detached before either handle is cleaned up, and finish() runs only after
  // both are gone.
  if (multi && easy) curl_multi_remove_handle(multi, easy);
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
  finish(std::move(error));
}

ErrorPtr Transfer::perform(void* easyHandle, void* multiHandle) {
  CURL* easy = easyHandle;
  CURLM* multi = multiHandle;
  curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals, which would disturb other threads in the process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The loopback host never goes through a proxy named in the environment.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // The buffer lives in the Transfer, which outlives both handles.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::headerThunk);
  // The raw pointer stays valid because the worker's shared_ptr holds the Transfer for the whole
  // of perform().
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::bodyThunk);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // A limit of 0.5 s becomes 500 ms. 3e6 s would be 3e9 ms, so it is capped at 2e9 ms to fit a
  // 32-bit long.
  if (request_.totalTimeout > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::min(request_.totalTimeout * 1000.0, 2.0e9)));
  }
  // The cap keeps the conversion to a clock duration from overflowing; whether a limit exists is
  // decided from the uncapped value.
  const auto idle = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::min(request_.idleTimeout, 1.0e9)));
  const bool idleLimited = request_.idleTimeout > 0;

  curl_multi_add_handle(multi, easy);
  // The idle clock starts here, and every header or body callback restarts it.
  lastActivity_ = Clock::now();
  CURLcode result = CURLE_OK;
  bool idleExpired = false;
  for (;;) {
    int running = 0;
    CURLMcode multiResult = curl_multi_perform(multi, &running);
    if (multiResult != CURLM_OK) {
      return makeURLError(url_error::kUnknown, request_.url, curl_multi_strerror(multiResult));
    }
    // No running transfer means libcurl is done; its CURLcode comes from the DONE message.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    // Leaves while libcurl is still mid-transfer; run() removes and frees the handle afterwards.
    if (cancelled_.load() || stopError_) break;
    const auto now = Clock::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPoll);
    if (idleLimited) {
      if (now - lastActivity_ >= idle) {
        idleExpired = true;
        break;
      }
      // Round up, so the poll does not wake just short of the limit.
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(lastActivity_ + idle - now);
      wait = std::clamp(remaining, std::chrono::milliseconds(1), wait);
    }
    // Returns early on socket activity or on a curl_multi_wakeup() from cancel().
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  // Precedence: cancellation, then a handler's error, then the idle limit, then libcurl's own
  // result.
  if (cancelled_.load()) return makeURLError(url_error::kCancelled, request_.url);
  if (stopError_) return stopError_;
  if (idleExpired) {
    return makeURLError(url_error::kTimedOut, request_.url, "no data within the request time-out");
  }
  if (result != CURLE_OK) {
    // libcurl's specific message is preferred when it wrote one into the zero-filled buffer.
    std::string detail = errorBuffer_[0] ? errorBuffer_.data() : curl_easy_strerror(result);
    return makeURLError(urlErrorCodeFor(result), request_.url, detail);
  }
  // A successful transfer reports success only after onResponse has run, even when no blank header
  // line ever triggered delivery.
  if (!headDelivered_ && !deliverHead()) {
    return stopError_ ? stopError_ : makeURLError(url_error::kCancelled, request_.url);
  }
  return nullptr;
}

std::size_t Transfer::headerThunk(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->receiveHeader(data, size * count);
}

std::size_t Transfer::bodyThunk(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->receiveBody(data, size * count);
}

// Returning anything but size, here 0, makes libcurl abort the transfer; perform() then reports
// the cancel or stopError_ instead of libcurl's result.
std::size_t Transfer::receiveHeader(const char* data, std::size_t size) {
  lastActivity_ = Clock::now();
  if (cancelled_.load()) return 0;
  std::string_view line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // A status line starts a new head and discards the previous one's headers.
  if (line.starts_with("HTTP/")) {
    // A new head: an interim one, or the next hop of a redirect.
    headers_.clear();
    status_ = 0;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 200 OK" and "HTTP/2 204" both yield the three characters after the first space;
      // status_ stays 0 if they are not digits.
      std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), status_);
    }
    return size;
  }
  // Once the head has been delivered, any further header lines are trailers and are ignored.
  if (headDelivered_) return size;  // Trailers of a chunked body.
  if (line.empty()) {
    // A blank line ends an interim 1xx head, which is skipped; the real head follows it.
    if (status_ >= 100 && status_ < 200) return size;
    if (isRedirect(status_) && hasLocation(headers_)) return size;  // libcurl follows it
    return deliverHead() ? size : 0;
  }
  // A line that starts with whitespace continues the previous header's value and is joined to it
  // with one space.
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    headers_.back().second += ' ';
    headers_.back().second += trim(line);
    return size;
  }
  // A line without a colon is dropped.
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers_.emplace_back(std::string(trim(line.substr(0, colon))),
                          std::string(trim(line.substr(colon + 1))));
  }
  return size;
}

std::size_t Transfer::receiveBody(const char* data, std::size_t size) {
  lastActivity_ = Clock::now();
  if (cancelled_.load()) return 0;
  // Guarantees that onResponse runs before the first onData.
  if (!headDelivered_ && !deliverHead()) return 0;
  if (size == 0) return 0;
  // The handler's error is kept, and returning 0 stops libcurl.
  if (ErrorPtr error = handlers_.onData(reinterpret_cast<const std::uint8_t*>(data), size)) {
    stopError_ = std::move(error);
    return 0;
  }
  // Refreshed again because onData may block, and time spent in the handler is not the server's
  // silence.
  lastActivity_ = Clock::now();
  return size;
}

// After redirects, the response carries libcurl's effective URL; if that does not parse, the
// request URL is used instead.
bool Transfer::deliverHead() {
  headDelivered_ = true;
  char* effective = nullptr;
  if (easy_) curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_EFFECTIVE_URL, &effective);
  std::optional<Url> url = Url::fromString(effective ? effective : request_.url);
  if (!url) url = Url::fromString(request_.url);
  if (!url) {
    stopError_ = makeURLError(url_error::kBadURL, request_.url);
    return false;
  }
  auto response = std::make_shared<const HTTPURLResponse>(*url, status_, headers_);
  if (ErrorPtr error = handlers_.onResponse(response)) {
    stopError_ = std::move(error);
    return false;
  }
  // Waiting for the delegate's answer is not the server's silence.
  lastActivity_ = Clock::now();
  // The delegate may have been waiting on the answer while cancel() ran; false then aborts the
  // transfer.
  return !cancelled_.load();
}

void Transfer::finish(ErrorPtr error) {
  // The explicit reset empties handlers_, since a moved-from std::function is not guaranteed to be
  // empty. Captured references such as the task are released, and onFinish cannot run a second
  // time.
  TransferHandlers handlers = std::move(handlers_);
  handlers_ = {};
  if (handlers.onFinish) handlers.onFinish(std::move(error));
}

}  // namespace platform::url_internal
