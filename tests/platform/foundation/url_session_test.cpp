/*
 * Drives URLSession end to end against a loopback HTTP server, turning the main run loop through
 * runMainUntil while waiting. makeSession pairs a session with a RecordingDataDelegate that
 * watches the session's delegate queue. fetch runs one data task to completion and returns what
 * the delegate logged. The tests cover response metadata, body framing, redirects, status errors,
 * cancellation by the delegate and by the caller, late and dropped response answers, time-outs,
 * transport errors and callback queues. They also cover the two ways to invalidate, and download
 * tasks with their temporary files.
 */
#include "platform/foundation/url_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url_error.h"
#include "tests/platform/foundation/url_session_recorder.h"
#include "tests/support/http_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_device.h"

namespace {

using calm::test::bodyText;
using calm::test::HttpRoute;
using calm::test::isURLError;
using calm::test::LoopbackHttpServer;
using calm::test::RecordingDataDelegate;
using calm::test::runMainUntil;
using platform::HTTPURLResponse;
using platform::Url;
using platform::URLRequest;
using platform::URLSession;
using platform::URLSessionConfiguration;
using platform::URLSessionResponseDisposition;
using platform::URLSessionTaskState;
namespace url_error = platform::url_error;
using Events = std::vector<std::string>;
using std::chrono::milliseconds;

// Throws std::invalid_argument naming the text, so a bad URL fails the test with a message instead
// of dereferencing an empty optional.
Url urlOf(const std::string& text) {
  std::optional<Url> url = Url::fromString(text);
  if (!url) throw std::invalid_argument("not a URL: " + text);
  return *url;
}

// Byte i is 'a' + i % 26, so a 28-byte body ends "yzab". A shift, gap or repeat in the received
// body breaks the comparison.
std::string patternedBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

struct Session {
  std::shared_ptr<RecordingDataDelegate> delegate;
  std::shared_ptr<URLSession> session;
};

// watch must run before any task resumes, since the delegate checks every call against that queue.
// With the default null queue, the session's own queue is read back through delegateQueue.
Session makeSession(RecordingDataDelegate::ResponseHandler onResponse = nullptr,
                    URLSessionConfiguration configuration = {},
                    platform::dispatch::QueuePtr queue = nullptr) {
  auto delegate = std::make_shared<RecordingDataDelegate>(std::move(onResponse));
  auto session = URLSession::sessionWithConfiguration(configuration, delegate, std::move(queue));
  delegate->watch(session->delegateQueue());
  return {delegate, session};
}

// Runs one data task to its completion and returns what the delegate saw.
RecordingDataDelegate::TaskLog fetch(const Session& s, const URLRequest& request) {
  auto task = s.session->dataTaskWithRequest(request);
  task->resume();
  const std::uint64_t id = task->taskIdentifier();
  // EXPECT rather than ASSERT because this helper returns a value; if the wait runs out, whatever
  // the log holds is still returned.
  EXPECT_TRUE(runMainUntil([&] { return s.delegate->completed(id); }));
  return s.delegate->log(id);
}

RecordingDataDelegate::TaskLog fetch(const Session& s, const std::string& url) {
  return fetch(s, URLRequest(urlOf(url)));
}

std::shared_ptr<const HTTPURLResponse> httpResponse(const RecordingDataDelegate::TaskLog& log) {
  // Null when no response came or it is not an HTTPURLResponse, so callers assert on it before
  // use.
  return std::dynamic_pointer_cast<const HTTPURLResponse>(log.response);
}

TEST(URLSession, DeclaredLengthGivesExpectedLengthAndWholeBody) {
  LoopbackHttpServer server;
  const std::string body = patternedBody(1000);
  // The type is given in mixed case with a parameter, and MIMEType must come back as plain
  // "image/jpeg".
  server.setRoute("/photo", HttpRoute::withBody(body, "image/JPEG; charset=binary"));
  Session s = makeSession();

  auto task = s.session->dataTaskWithURL(urlOf(server.url("/photo")));
  // A new task starts suspended, and in a fresh session it gets identifier 1.
  EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
  EXPECT_EQ(task->taskIdentifier(), 1u);
  task->resume();
  ASSERT_TRUE(runMainUntil([&] { return s.delegate->completed(task->taskIdentifier()); }));

  auto log = s.delegate->log(task->taskIdentifier());
  EXPECT_EQ(log.error, nullptr);
  // The 1000 bytes may arrive in several reads, but consecutive data calls log as one "data"
  // event.
  EXPECT_EQ(log.events, (Events{"response", "data", "complete"}));
  EXPECT_EQ(bodyText(log), body);
  auto response = httpResponse(log);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(response->expectedContentLength(), 1000);
  EXPECT_EQ(response->MIMEType(), "image/jpeg");
  EXPECT_EQ(response->url().absoluteString(), server.url("/photo"));
  EXPECT_EQ(response->valueForHTTPHeaderField("content-length"), "1000");
  EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
  EXPECT_EQ(task->countOfBytesReceived(), 1000);
  EXPECT_EQ(task->response(), log.response);
  EXPECT_EQ(task->error(), nullptr);
}

TEST(URLSession, BodyWithoutDeclaredLengthGivesUnknownLength) {
  LoopbackHttpServer server;
  const std::string body = patternedBody(5000);
  // Neither framing sends a Content-Length, so expectedContentLength must be -1 while the body
  // still arrives whole, in 1000-byte pieces.
  for (auto framing : {HttpRoute::Framing::Chunked, HttpRoute::Framing::CloseDelimited}) {
    SCOPED_TRACE(framing == HttpRoute::Framing::Chunked ? "chunked" : "close-delimited");
    HttpRoute route = HttpRoute::withBody(body);
    route.framing = framing;
    route.pieceSize = 1000;
    route.pieceDelay = milliseconds(5);
    server.setRoute("/stream", route);
    Session s = makeSession();

    auto log = fetch(s, server.url("/stream"));
    EXPECT_EQ(log.error, nullptr);
    ASSERT_NE(log.response, nullptr);
    EXPECT_EQ(log.response->expectedContentLength(), -1);
    EXPECT_EQ(bodyText(log), body);
    EXPECT_EQ(log.events.front(), "response");
    EXPECT_EQ(log.events.back(), "complete");
  }
}

// An unknown path gets a 404 from the server. An HTTP status is not a transport error, so the task
// completes with a null error and the server's body.
TEST(URLSession, HttpErrorStatusCompletesWithoutError) {
  LoopbackHttpServer server;
  Session s = makeSession();
  auto log = fetch(s, server.url("/missing"));
  EXPECT_EQ(log.error, nullptr);
  ASSERT_NE(httpResponse(log), nullptr);
  EXPECT_EQ(httpResponse(log)->statusCode(), 404);
  EXPECT_EQ(bodyText(log), "no route for /missing");
}

// The 302 and its body never reach the delegate: it sees one response, that of /new, with its URL
// and status 200.
TEST(URLSession, RedirectIsFollowedAndOnlyTheFinalResponseReported) {
  LoopbackHttpServer server;
  HttpRoute moved = HttpRoute::withBody("see elsewhere");
  moved.status = 302;
  moved.headers = {{"Location", "/new"}};
  server.setRoute("/old", moved);
  server.setRoute("/new", HttpRoute::withBody("here"));
  Session s = makeSession();

  auto log = fetch(s, server.url("/old"));
  EXPECT_EQ(log.error, nullptr);
  EXPECT_EQ(log.events, (Events{"response", "data", "complete"}));
  ASSERT_NE(httpResponse(log), nullptr);
  EXPECT_EQ(httpResponse(log)->statusCode(), 200);
  EXPECT_EQ(log.response->url().absoluteString(), server.url("/new"));
  EXPECT_EQ(bodyText(log), "here");
}

TEST(URLSession, CancelOnTheResponseCompletesCancelledWithNoData) {
  LoopbackHttpServer server;
  HttpRoute stalled;
  // The server declares 100000 bytes and sends none, so the task stops after its response, while
  // /full sends everything. A Cancel answer must end both with no data delivered and close the
  // stalled connection.
  stalled.declaredLength = 100000;
  stalled.stallAfterBytes = 0;
  server.setRoute("/stalled", stalled);
  server.setRoute("/full", HttpRoute::withBody(patternedBody(20000)));
  Session s = makeSession(
      [](auto&, auto&, auto completion) { completion(URLSessionResponseDisposition::Cancel); });

  for (const char* path : {"/stalled", "/full"}) {
    SCOPED_TRACE(path);
    auto task = s.session->dataTaskWithURL(urlOf(server.url(path)));
    task->resume();
    ASSERT_TRUE(runMainUntil([&] { return s.delegate->completed(task->taskIdentifier()); }));
    auto log = s.delegate->log(task->taskIdentifier());
    EXPECT_EQ(log.events, (Events{"response", "complete"}));
    EXPECT_TRUE(isURLError(log.error, url_error::kCancelled));
    EXPECT_TRUE(log.body.empty());
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    // The response is kept even though the task was cancelled on it.
    EXPECT_NE(task->response(), nullptr);
  }
  // Only /stalled stalls, so exactly one disconnect is awaited.
  EXPECT_TRUE(server.waitForStalledDisconnects(1, milliseconds(2000)));
}

TEST(URLSession, CancelFromTheCallerStopsAStalledTransferAtOnce) {
  LoopbackHttpServer server;
  HttpRoute route = HttpRoute::withBody(patternedBody(1000));
  route.stallAfterBytes = 10;
  server.setRoute("/stall", route);
  Session s = makeSession();

  auto task = s.session->dataTaskWithURL(urlOf(server.url("/stall")));
  const std::uint64_t id = task->taskIdentifier();
  task->resume();
  // Waits for the 10 bytes sent before the stall, so the cancel hits a transfer blocked waiting
  // for more.
  ASSERT_TRUE(runMainUntil([&] { return s.delegate->log(id).body.size() == 10; }));
  task->cancel();
  // cancel changes the state at once, before the completion arrives on the delegate queue.
  EXPECT_NE(task->state(), URLSessionTaskState::Running);
  // Well inside the 60-second request time-out: the cancel woke the worker.
  ASSERT_TRUE(runMainUntil([&] { return s.delegate->completed(id); }, milliseconds(2000)));
  EXPECT_TRUE(isURLError(s.delegate->log(id).error, url_error::kCancelled));
  EXPECT_TRUE(server.waitForStalledDisconnects(1, milliseconds(2000)));
  // The events remain response, data, complete: no second completion is logged.
  task->cancel();  // A second cancel changes nothing.
  EXPECT_EQ(s.delegate->log(id).events, (Events{"response", "data", "complete"}));
}

TEST(URLSession, CancelBeforeResumeCompletesWithoutARequest) {
  LoopbackHttpServer server;
  Session s = makeSession();
  auto task = s.session->dataTaskWithURL(urlOf(server.url("/never")));
  // A task cancelled before resume completes with only a "complete" event and kCancelled, and the
  // server records no request.
  task->cancel();
  task->resume();
  ASSERT_TRUE(runMainUntil([&] { return s.delegate->completed(task->taskIdentifier()); }));
  auto log = s.delegate->log(task->taskIdentifier());
  EXPECT_EQ(log.events, (Events{"complete"}));
  EXPECT_TRUE(isURLError(log.error, url_error::kCancelled));
  EXPECT_TRUE(server.requests().empty());
}

TEST(URLSession, BodyWaitsForALateAnswerToTheResponse) {
  LoopbackHttpServer server;
  server.setRoute("/late", HttpRoute::withBody("body after the answer"));
  std::mutex mutex;
  RecordingDataDelegate::ResponseCompletion held;
  // The handler keeps the completion instead of calling it, so the body must wait. The mutex
  // guards held against the main thread reading it.
  Session s = makeSession([&](auto&, auto&, auto completion) {
    std::lock_guard lock(mutex);
    held = std::move(completion);
  });
  auto task = s.session->dataTaskWithURL(urlOf(server.url("/late")));
  task->resume();
  auto holding = [&] {
    std::lock_guard lock(mutex);
    return static_cast<bool>(held);
  };
  ASSERT_TRUE(runMainUntil(holding));
  // Turns the main loop 50 ms more to show that no data arrives while the answer is outstanding.
  platform::dispatch::RunLoop::main().runFor(milliseconds(50));
  EXPECT_EQ(s.delegate->log(task->taskIdentifier()).events, (Events{"response"}));

  {
    std::lock_guard lock(mutex);
    held(URLSessionResponseDisposition::Allow);  // From the main thread, not the queue.
    held = nullptr;
  }
  ASSERT_TRUE(runMainUntil([&] { return s.delegate->completed(task->taskIdentifier()); }));
  auto log = s.delegate->log(task->taskIdentifier());
  EXPECT_EQ(log.error, nullptr);
  EXPECT_EQ(bodyText(log), "body after the answer");
}

TEST(URLSession, DroppedResponseHandlerCancelsTheTask) {
  LoopbackHttpServer server;
  server.setRoute("/dropped", HttpRoute::withBody("unwanted"));
  platform::LogCapture logs;
  // The completion is dropped without being called. The session must treat that as a cancel and
  // log the drop once.
  Session s = makeSession([](auto&, auto&, auto completion) { (void)completion; });
  auto log = fetch(s, server.url("/dropped"));
  EXPECT_TRUE(isURLError(log.error, url_error::kCancelled));
  EXPECT_TRUE(log.body.empty());
  EXPECT_EQ(logs.countContaining("dropped the response completion handler"), 1u);
}

TEST(URLSession, SuggestedFilenameFromContentDispositionElseTheUrl) {
  LoopbackHttpServer server;
  HttpRoute named = HttpRoute::withBody("jpeg bytes", "image/jpeg");
  named.contentDisposition = "attachment; filename=\"photo.jpg\"";
  server.setRoute("/download", named);
  server.setRoute("/media/clip.mp4", HttpRoute::withBody("mp4 bytes", "video/mp4"));
  Session s = makeSession();

  struct Case {
    std::string path;
    std::string expected;
  };
  // The query string plays no part: /download?id=7 takes the Content-Disposition name, and
  // /media/clip.mp4?size=2 takes the last path component.
  for (const Case& c :
       {Case{"/download?id=7", "photo.jpg"}, Case{"/media/clip.mp4?size=2", "clip.mp4"}}) {
    SCOPED_TRACE(c.path);
    auto log = fetch(s, server.url(c.path));
    ASSERT_NE(log.response, nullptr);
    EXPECT_EQ(log.response->suggestedFilename(), c.expected);
  }
}

TEST(URLSession, SilenceOrASlowTransferTimesOut) {
  LoopbackHttpServer server;
  HttpRoute silent;
  silent.declaredLength = 1000;
  silent.stallAfterBytes = 0;
  server.setRoute("/silent", silent);
  // 200 bytes in 10-byte pieces, 100 ms apart.
  HttpRoute trickle = HttpRoute::withBody(patternedBody(200));
  trickle.pieceSize = 10;
  trickle.pieceDelay = milliseconds(100);  // Never silent for long; done only after 2 s.
  server.setRoute("/trickle", trickle);

  struct Case {
    const char* name;
    double configRequest;
    double configResource;
    double requestTimeout;
    const char* path;
  };
  // In each case one limit is 0.5 s and the others 60 s. The request's own 0.5 s applies although
  // the session says 60. The resource limit stops a transfer that keeps sending and so never trips
  // a request time-out.
  const Case cases[] = {
      {"session request time-out", 0.5, 60, 60, "/silent"},
      {"request's own time-out", 60, 60, 0.5, "/silent"},
      {"resource time-out", 60, 0.5, 60, "/trickle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = c.configRequest;
    configuration.timeoutIntervalForResource = c.configResource;
    Session s = makeSession(nullptr, configuration);
    const auto started = std::chrono::steady_clock::now();
    auto log = fetch(s, URLRequest(urlOf(server.url(c.path)), c.requestTimeout));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(isURLError(log.error, url_error::kTimedOut)) << (log.error ? log.error->code() : 0);
    // 450 ms leaves room for timer slack below the 0.5 s limit while still catching a time-out
    // that fires early.
    EXPECT_GE(elapsed, milliseconds(450));  // Not before the limit.
    // Fewer than all 200 bytes arrived, so the trickle was cut before its end.
    EXPECT_LT(log.body.size(), 200u);
  }
}

TEST(URLSession, TransportFailuresMapToURLErrorCodes) {
  std::string refusedUrl;
  {
    // The server is destroyed at the end of this block, so its port is closed and connecting there
    // is refused.
    LoopbackHttpServer closed;
    refusedUrl = closed.url("/gone");
  }
  struct Case {
    std::string url;
    int code;
  };
  Session s = makeSession();
  // The refused port maps to kCannotConnectToHost and a file: URL maps to kUnsupportedURL. Neither
  // yields a response, and the error's user info carries the failing URL string.
  for (const Case& c : {Case{refusedUrl, url_error::kCannotConnectToHost},
                        Case{"file:///etc/hostname", url_error::kUnsupportedURL}}) {
    SCOPED_TRACE(c.url);
    auto log = fetch(s, c.url);
    EXPECT_TRUE(isURLError(log.error, c.code)) << (log.error ? log.error->code() : 0);
    EXPECT_EQ(log.events, (Events{"complete"}));
    ASSERT_NE(log.error, nullptr);
    EXPECT_EQ(log.error->userInfo()[url_error::kFailingURLStringKey].string(), c.url);
  }
}

TEST(URLSession, CallbacksRunOnTheSessionQueueNeverOnTheCaller) {
  LoopbackHttpServer server;
  server.setRoute("/a", HttpRoute::withBody(patternedBody(3000)));
  {
    Session own = makeSession();
    fetch(own, server.url("/a"));
    own.session->finishTasksAndInvalidate();
    ASSERT_TRUE(runMainUntil([&] { return own.delegate->invalidated(); }));
    EXPECT_TRUE(own.delegate->everyCallOnQueue());
    EXPECT_FALSE(own.delegate->anyCallOnMainThread());
    EXPECT_FALSE(own.delegate->callsOverlapped());
    // With no queue given, the session uses a queue of its own, not the main queue; every call
    // arrives there, off the main thread and one at a time.
    EXPECT_NE(own.session->delegateQueue(), platform::dispatch::mainQueue());
  }
  {
    // A queue given by the caller is used as it is.
    Session onMain = makeSession(nullptr, {}, platform::dispatch::mainQueue());
    fetch(onMain, server.url("/a"));
    EXPECT_TRUE(onMain.delegate->everyCallOnQueue());
    EXPECT_TRUE(onMain.delegate->anyCallOnMainThread());
  }
}

TEST(URLSession, FinishTasksAndInvalidateReportsInvalidationAfterTheLastTask) {
  LoopbackHttpServer server;
  HttpRoute slow = HttpRoute::withBody(patternedBody(300));
  slow.pieceSize = 100;
  slow.pieceDelay = milliseconds(50);
  server.setRoute("/slow", slow);
  server.setRoute("/quick", HttpRoute::withBody("quick"));
  Session s = makeSession();

  auto slowTask = s.session->dataTaskWithURL(urlOf(server.url("/slow")));
  auto quickTask = s.session->dataTaskWithURL(urlOf(server.url("/quick")));
  EXPECT_NE(slowTask->taskIdentifier(), quickTask->taskIdentifier());
  slowTask->resume();
  quickTask->resume();
  // Tasks already resumed run on, but creating a new task now throws std::logic_error.
  s.session->finishTasksAndInvalidate();
  EXPECT_THROW(s.session->dataTaskWithURL(urlOf(server.url("/quick"))), std::logic_error);

  ASSERT_TRUE(runMainUntil([&] { return s.delegate->invalidated(); }));
  const Events order = s.delegate->order();
  // Two completions, then "invalid": invalidation is reported last.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "invalid");
  EXPECT_EQ(s.delegate->log(slowTask->taskIdentifier()).error, nullptr);
  EXPECT_EQ(bodyText(s.delegate->log(slowTask->taskIdentifier())), patternedBody(300));
  // The session lets go of its delegate once it has told it.
  EXPECT_TRUE(runMainUntil([&] { return s.delegate.use_count() == 1; }));
  // The use_count poll above waits for the session to drop its delegate, which can happen after
  // the invalidation call returns. After that, delegate() is null.
  EXPECT_EQ(s.session->delegate(), nullptr);
}

TEST(URLSession, InvalidateAndCancelCancelsEveryTaskThenInvalidates) {
  LoopbackHttpServer server;
  HttpRoute stalled;
  // Declares 10 bytes and sends none, so the resumed task stops after its response.
  stalled.declaredLength = 10;
  stalled.stallAfterBytes = 0;
  server.setRoute("/stalled", stalled);
  Session s = makeSession();

  auto running = s.session->dataTaskWithURL(urlOf(server.url("/stalled")));
  auto suspended = s.session->dataTaskWithURL(urlOf(server.url("/stalled")));
  running->resume();
  // Waits for the response so the cancel hits a running transfer; the second task is never
  // resumed.
  ASSERT_TRUE(
      runMainUntil([&] { return s.delegate->log(running->taskIdentifier()).response != nullptr; }));
  s.session->invalidateAndCancel();

  ASSERT_TRUE(runMainUntil([&] { return s.delegate->invalidated(); }));
  // Both tasks, running and suspended, complete cancelled before "invalid".
  EXPECT_EQ(s.delegate->order().size(), 3u);
  EXPECT_TRUE(isURLError(s.delegate->log(running->taskIdentifier()).error, url_error::kCancelled));
  EXPECT_TRUE(
      isURLError(s.delegate->log(suspended->taskIdentifier()).error, url_error::kCancelled));
}

TEST(URLSession, AbandonedSuspendedTaskDoesNotHoldUpInvalidation) {
  Session s = makeSession();
  // The returned task is dropped at once and never resumed. The order then holds only "invalid":
  // no completion is reported for it, and it does not delay invalidation.
  s.session->dataTaskWithURL(urlOf("http://127.0.0.1:9/never"));  // Dropped at once.
  s.session->finishTasksAndInvalidate();
  ASSERT_TRUE(runMainUntil([&] { return s.delegate->invalidated(); }));
  EXPECT_EQ(s.delegate->order(), (Events{"invalid"}));
}

// What a download completion saw, written on the delegate queue.
struct DownloadResult {
  // The completion writes on the delegate queue while the test reads on the main thread, so every
  // field is read and written under this mutex.
  std::mutex mutex;
  bool done = false;
  std::optional<Url> location;
  platform::URLResponsePtr response;
  platform::ErrorPtr error;
  std::string contents;  // Of the file at `location`, while the completion ran.
  // Whether the completion ran on the session's delegate queue.
  bool onSessionQueue = false;

  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }
};

// A missing or unreadable file gives "", which no expected body equals.
std::string readFile(const std::filesystem::path& path) {
  auto bytes = platform::FileManager::defaultManager().contentsAtPath(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(URLSession, DownloadTaskHandsOverATemporaryFileAndRemovesItAfterwards) {
  calm::test::TempDevice device;
  LoopbackHttpServer server;
  const std::string body = patternedBody(3000);
  HttpRoute route = HttpRoute::withBody(body, "application/pdf");
  route.contentDisposition = "attachment; filename=report.pdf";
  server.setRoute("/report", route);
  // No delegate: downloads report only through their completion handler.
  auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration{});
  auto& files = platform::FileManager::defaultManager();
  const std::filesystem::path kept = device.path("kept.pdf");

  // Runs twice: once leaving the file where the session put it, once moving it to kept inside the
  // completion. Either way the temporary path must be gone afterwards.
  for (bool moveAway : {false, true}) {
    SCOPED_TRACE(moveAway ? "moved by the completion" : "left in place");
    auto result = std::make_shared<DownloadResult>();
    auto task = session->downloadTaskWithURL(
        urlOf(server.url("/report")),
        [result, session, moveAway, kept](std::optional<Url> location,
                                          platform::URLResponsePtr response,
                                          platform::ErrorPtr error) {
          std::lock_guard lock(result->mutex);
          result->location = location;
          result->response = std::move(response);
          result->error = std::move(error);
          result->onSessionQueue = session->delegateQueue()->isCurrent();
          if (location) {
            // Read inside the completion because the file is removed once it returns.
            result->contents = readFile(location->filePath());
            if (moveAway)
              platform::FileManager::defaultManager().moveItem(location->filePath(), kept);
          }
          result->done = true;
        });
    task->resume();
    ASSERT_TRUE(runMainUntil([&] { return result->isDone(); }));

    std::lock_guard lock(result->mutex);
    EXPECT_EQ(result->error, nullptr);
    ASSERT_TRUE(result->location);
    EXPECT_TRUE(result->onSessionQueue);
    const std::filesystem::path file = result->location->filePath();
    // The file lies directly in the temporary directory, under the fixed name prefix checked next.
    EXPECT_EQ(file.parent_path(), files.temporaryDirectory());
    EXPECT_TRUE(file.filename().string().starts_with("CFNetworkDownload_"));
    EXPECT_EQ(result->contents, body);
    ASSERT_NE(result->response, nullptr);
    EXPECT_EQ(result->response->suggestedFilename(), "report.pdf");
    // Polls because the removal may come after the completion has returned on the delegate queue.
    EXPECT_TRUE(runMainUntil([&] { return !files.fileExists(file); }));
    EXPECT_EQ(files.fileExists(kept), moveAway);
  }
  // The copy moved on the second pass survives, with the full body.
  EXPECT_EQ(readFile(kept), body);
}

TEST(URLSession, FailedDownloadGivesNoLocationAndLeavesNoFile) {
  calm::test::TempDevice device;
  LoopbackHttpServer server;
  HttpRoute route = HttpRoute::withBody(patternedBody(100));
  // Sends 50 of the 100 bytes and then goes silent, so the 0.3 s request time-out fires in the
  // middle of the body.
  route.stallAfterBytes = 50;
  server.setRoute("/half", route);
  URLSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 0.3;
  auto session = URLSession::sessionWithConfiguration(configuration);

  auto result = std::make_shared<DownloadResult>();
  session
      ->downloadTaskWithURL(urlOf(server.url("/half")),
                            [result](std::optional<Url> location, platform::URLResponsePtr response,
                                     platform::ErrorPtr error) {
                              std::lock_guard lock(result->mutex);
                              result->location = location;
                              result->response = std::move(response);
                              result->error = std::move(error);
                              result->done = true;
                            })
      ->resume();
  ASSERT_TRUE(runMainUntil([&] { return result->isDone(); }));
  std::lock_guard lock(result->mutex);
  EXPECT_TRUE(isURLError(result->error, url_error::kTimedOut));
  EXPECT_FALSE(result->location);
  // The response arrived before the time-out, so it is still handed over with the error.
  EXPECT_NE(result->response, nullptr);
  auto entries = platform::FileManager::defaultManager().contentsOfDirectory(
      platform::FileManager::defaultManager().temporaryDirectory());
  ASSERT_TRUE(entries);
  // After the failure the temporary directory must hold no partial download.
  EXPECT_TRUE(entries->empty());
}

}  // namespace
