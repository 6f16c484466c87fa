#include "platform/page_pacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "manual_ping.h"

namespace pixorra::platform {
namespace {

using namespace std::chrono_literals;

// Runs `context` until `done` holds, failing the test with `what` when it
// does not within 10 s.
void run_until(GMainContext* context, const std::function<bool()>& done, const char* what) {
  // Wakes the loop now and then, so the bound is checked even when nothing comes.
  GSource* tick = g_timeout_source_new(20);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  EXPECT_TRUE(done()) << what << " (not within 10 s)";
}

// The time until a timer of `context` is due, in ms; -1 when none waits.
gint next_timer(GMainContext* context) {
  EXPECT_TRUE(g_main_context_acquire(context));
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  gint timeout = -1;
  GPollFD fds[16];
  gint count = g_main_context_query(context, G_MAXINT, &timeout, fds, 16);
  g_main_context_check(context, G_MAXINT, fds, std::min(count, 16));
  g_main_context_release(context);
  return timeout;
}

// A main context of the test's own, the thread's default while it lives.
class OwnContext {
 public:
  OwnContext() { g_main_context_push_thread_default(context_); }
  ~OwnContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_ = g_main_context_new();
};

TEST(PatientPing, AnAnsweredPingLeavesNoTimerBehind) {
  OwnContext context;
  ManualPing page;
  auto ping = patient_ping(page.ping(), kPingPatience);
  int answered = 0;
  // About what a second of a 24 MiB/s stream asks for, at one ping per 64 KiB.
  for (int i = 0; i < 380; ++i) {
    ping([&] { ++answered; });
    gint waiting = next_timer(context.get());
    ASSERT_GT(waiting, 0) << "an unanswered ping waits for its patience";
    ASSERT_LE(waiting, kPingPatience.count());
    page.answer();
  }
  EXPECT_EQ(answered, 380);
  EXPECT_EQ(next_timer(context.get()), -1);
}

TEST(PatientPing, AnUnansweredPingIsAnsweredOnceAfterThePatience) {
  OwnContext context;
  ManualPing page;
  auto ping = patient_ping(page.ping(), 20ms);
  int answered = 0;
  ping([&] { ++answered; });
  run_until(
      context.get(), [&] { return answered > 0; }, "the ping was answered by its timer");
  // The page answers at last: the ping was answered already.
  page.answer();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(next_timer(context.get()), -1);
}

TEST(PatientPing, AnAskAnsweredAtOnceIsAnsweredOnce) {
  OwnContext context;
  auto ping = patient_ping([](std::function<void()> answered) { answered(); }, kPingPatience);
  int answered = 0;
  ping([&] { ++answered; });
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(next_timer(context.get()), -1);
}

// The media server's connection threads pace on the main loop (the default context).
class PaceMedia : public ::testing::Test {
 protected:
  ~PaceMedia() override {
    // Whatever the test posted to the main loop runs while the page still exists.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  ManualPing page;
};

TEST_F(PaceMedia, AConnectionWaitsUntilThePageHasTakenInWhatWentBefore) {
  auto pacer = std::make_shared<PagePacer>(100, page.ping());
  auto pace = pace_media(pacer, 60s);
  std::atomic<bool> returned = false;
  auto connection = std::async(std::launch::async, [&] {
    pace(100);
    returned = true;
  });
  run_until(
      nullptr, [&] { return page.sent == 1; }, "the connection's bytes called for a ping");
  // Only the answer lets the waiting read run, so the connection still waits.
  EXPECT_FALSE(returned);
  page.answer();
  ASSERT_EQ(connection.wait_for(10s), std::future_status::ready) << "the connection went on after the answer";
  EXPECT_TRUE(returned);

  // Within the budget a connection goes on as soon as the main loop has counted its bytes.
  connection = std::async(std::launch::async, [&] { pace(10); });
  run_until(
      nullptr, [&] { return connection.wait_for(0s) == std::future_status::ready; },
      "a connection within the budget went on");
  EXPECT_EQ(page.sent, 1);
}

TEST_F(PaceMedia, AConnectionWaitsNoLongerThanThePatienceWhenTheLoopIsGone) {
  auto pacer = std::make_shared<PagePacer>(100, page.ping());
  // Nothing runs the main loop while the connection waits.
  auto connection = std::async(std::launch::async, [&] { pace_media(pacer, 20ms)(100); });
  EXPECT_EQ(connection.wait_for(10s), std::future_status::ready) << "the connection waited past its patience";
}

}  // namespace
}  // namespace pixorra::platform
