/*
 * Runs URLSession from several threads at once against a loopback HTTP server, with `together`
 * releasing all threads on one flag so their calls really race. The tests check that concurrent
 * data tasks each keep their own body and event order, and that delegate calls never overlap even
 * on a concurrent queue. They check that racing cancel, resume and invalidateAndCancel complete
 * each task once, with a cancellation error. They also check that sessions made and invalidated on
 * separate threads each deliver their own download.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/url_error.h"
#include "platform/foundation/url_session.h"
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
using platform::Url;
using platform::URLSession;
using platform::URLSessionConfiguration;
using platform::URLSessionDataTask;
using std::chrono::milliseconds;

constexpr int kTasks = 8;

// Body i is 2000 + 300*i copies of the letter 'A' + i, so body 3 is 2900 'D's. Sizes and letters
// differ per task, so a body mixed with another task's shows.
std::string bodyFor(int i) { return std::string(2000 + 300 * i, static_cast<char>('A' + i)); }

// Dereferenced without a check; the text must be a valid URL.
Url urlOf(const std::string& text) { return *Url::fromString(text); }

// Starts `count` threads at once, each running body(i), and joins them.
template <typename Body>
void together(int count, Body body) {
  // Each thread spins until go turns true, so none runs body before all are created. go is
  // captured by reference, which holds because every thread is joined before return.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
}

TEST(URLSessionConcurrency, ConcurrentTasksKeepTheirBodiesAndCallbacksStaySerial) {
  LoopbackHttpServer server;
  // Task i uses framing i % 3, so all three ways to end a body are covered. 256-byte pieces sent 2
  // ms apart keep the transfers running at the same time.
  const HttpRoute::Framing framings[] = {HttpRoute::Framing::ContentLength,
                                         HttpRoute::Framing::Chunked,
                                         HttpRoute::Framing::CloseDelimited};
  for (int i = 0; i < kTasks; ++i) {
    HttpRoute route = HttpRoute::withBody(bodyFor(i));
    route.framing = framings[i % 3];
    route.pieceSize = 256;
    route.pieceDelay = milliseconds(2);
    server.setRoute("/t" + std::to_string(i), route);
  }
  // A concurrent target queue: the session must still call one at a time.
  auto delegate = std::make_shared<RecordingDataDelegate>();
  auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration{}, delegate,
                                                      platform::dispatch::globalQueue());
  // The queue is read back from the session, so each call is checked against the queue the session
  // actually uses.
  delegate->watch(session->delegateQueue());

  // Sized up front and written by each thread only at its own index, so no reallocation happens
  // and no lock is needed.
  std::vector<std::shared_ptr<URLSessionDataTask>> tasks(kTasks);
  together(kTasks, [&](int i) {
    tasks[i] = session->dataTaskWithURL(urlOf(server.url("/t" + std::to_string(i))));
    tasks[i]->resume();
  });
  // together has joined every thread by now, so all kTasks tasks were resumed before invalidation
  // starts.
  session->finishTasksAndInvalidate();
  ASSERT_TRUE(runMainUntil([&] { return delegate->invalidated(); }, milliseconds(10000)));

  for (int i = 0; i < kTasks; ++i) {
    SCOPED_TRACE(i);
    auto log = delegate->log(tasks[i]->taskIdentifier());
    EXPECT_EQ(log.error, nullptr);
    EXPECT_EQ(bodyText(log), bodyFor(i));
    // Data may come in several pieces, but the recorder logs consecutive data calls as one "data"
    // event, so the minimum is response, data, complete.
    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ(log.events.front(), "response");
    EXPECT_EQ(log.events[1], "data");
    EXPECT_EQ(log.events.back(), "complete");
  }
  // One "complete" entry per task plus the final "invalid".
  EXPECT_EQ(delegate->order().size(), static_cast<std::size_t>(kTasks + 1));
  EXPECT_FALSE(delegate->callsOverlapped());
  EXPECT_TRUE(delegate->everyCallOnQueue());
}

TEST(URLSessionConcurrency, RacingCancelsCompleteEachTaskOnceCancelled) {
  LoopbackHttpServer server;
  HttpRoute stalled = HttpRoute::withBody(std::string(1000, 'x'));
  stalled.stallAfterBytes = 100;
  server.setRoute("/stalled", stalled);
  auto delegate = std::make_shared<RecordingDataDelegate>();
  auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration{}, delegate);
  delegate->watch(session->delegateQueue());

  std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(session->dataTaskWithURL(urlOf(server.url("/stalled"))));
    // Half of them are cancelled while their transfer runs, half before.
    if (i % 2 == 0) tasks.back()->resume();
  }
  // Waits until every resumed task has received body bytes, so their cancels hit a transfer the
  // server has stalled after 100 bytes.
  ASSERT_TRUE(runMainUntil([&] {
    for (int i = 0; i < kTasks; i += 2) {
      if (delegate->log(tasks[i]->taskIdentifier()).body.empty()) return false;
    }
    return true;
  }));

  // kTasks threads each cancel and resume every task, while one extra thread, index kTasks, calls
  // invalidateAndCancel. Cancels, resumes and invalidation therefore race on every task.
  together(kTasks + 1, [&](int i) {
    if (i == kTasks) {
      session->invalidateAndCancel();
      return;
    }
    for (auto& task : tasks) {
      task->cancel();
      task->resume();
    }
  });
  ASSERT_TRUE(runMainUntil([&] { return delegate->invalidated(); }));

  const auto order = delegate->order();
  EXPECT_EQ(order.size(), static_cast<std::size_t>(kTasks + 1));
  for (const auto& task : tasks) {
    auto log = delegate->log(task->taskIdentifier());
    // However many cancels race, each task logs exactly one completion, with the cancelled error.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "complete"), 1);
    EXPECT_TRUE(isURLError(log.error, platform::url_error::kCancelled));
  }
  EXPECT_FALSE(delegate->callsOverlapped());
  // Only the kTasks / 2 resumed tasks ever opened a connection, so that many stalled connections
  // must be seen closing.
  EXPECT_TRUE(server.waitForStalledDisconnects(kTasks / 2, milliseconds(2000)));
}

TEST(URLSessionConcurrency, DownloadsFromSessionsOnManyThreads) {
  calm::test::TempDevice device;
  LoopbackHttpServer server;
  for (int i = 0; i < kTasks; ++i) {
    server.setRoute("/d" + std::to_string(i), HttpRoute::withBody(bodyFor(i)));
  }
  std::mutex mutex;
  std::vector<std::string> contents(kTasks);
  std::atomic<int> done{0};

  // Each thread makes its own session without a delegate, starts one download and invalidates at
  // once. finishTasksAndInvalidate still lets the running download finish.
  together(kTasks, [&](int i) {
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration{});
    session
        ->downloadTaskWithURL(
            urlOf(server.url("/d" + std::to_string(i))),
            [&, i](std::optional<Url> location, platform::URLResponsePtr,
                   platform::ErrorPtr error) {
              std::string text;
              // The file is read inside the completion because it is removed once the completion
              // returns. On an error, the slot gets an empty string.
              if (location && !error) {
                auto bytes =
                    platform::FileManager::defaultManager().contentsAtPath(location->filePath());
                if (bytes) text.assign(bytes->begin(), bytes->end());
              }
              {
                std::lock_guard lock(mutex);
                contents[i] = std::move(text);
              }
              done.fetch_add(1);
            })
        ->resume();
    session->finishTasksAndInvalidate();
  });
  // done counts completions arriving from any queue; the mutex guards only contents.
  ASSERT_TRUE(runMainUntil([&] { return done.load() == kTasks; }, milliseconds(10000)));
  std::lock_guard lock(mutex);
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(contents[i], bodyFor(i)) << i;
}

}  // namespace
