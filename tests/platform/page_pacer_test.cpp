#include "platform/page_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manual_ping.h"

namespace pixorra::platform {
namespace {

TEST(PagePacer, ReadsWaitForOnePingOnceTheBudgetIsSpent) {
  ManualPing page;
  PagePacer pacer(100, page.ping());
  std::vector<std::string> ran;
  pacer.before_read([&] { ran.push_back("a"); });
  pacer.sent(99);
  pacer.before_read([&] { ran.push_back("b"); });
  EXPECT_EQ(page.sent, 0);
  pacer.sent(1);
  // Two streams read on: both wait for the same ping.
  pacer.before_read([&] { ran.push_back("c"); });
  pacer.before_read([&] { ran.push_back("d"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(page.sent, 1);

  page.answer();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The count starts again from the ping.
  pacer.sent(50);
  pacer.before_read([&] { ran.push_back("e"); });
  EXPECT_EQ(ran.back(), "e");
  EXPECT_EQ(page.sent, 1);
}

// Reads `stream` to its end on the main loop as WebKit does (8 KiB at a time,
// asynchronously), answering each ping as it comes; answers the bytes read.
struct Reader {
  GInputStream* stream;
  ManualPing* page;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  char buffer[8192];
  std::string content;
  GError* error = nullptr;

  ~Reader() { g_main_loop_unref(loop); }

  void read_next() {
    g_input_stream_read_async(
        stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Reader*>(data);
          gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
          if (got <= 0) {
            g_main_loop_quit(self->loop);
            return;
          }
          self->content.append(self->buffer, static_cast<std::size_t>(got));
          self->read_next();
        },
        this);
  }

  void run() {
    read_next();
    // The page answers each ping a moment later, from the main loop.
    guint answering = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
          auto* page = static_cast<ManualPing*>(data);
          if (!page->pending.empty()) page->answer();
          return G_SOURCE_CONTINUE;
        },
        page);
    g_main_loop_run(loop);
    g_source_remove(answering);
  }
};

TEST(PagePacer, AStreamPassesItsContentWholeWithAPingPerBudget) {
  std::string content;
  for (int i = 0; content.size() < 100'000; ++i) content += std::to_string(i) + ",";
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* base = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  ManualPing page;
  auto pacer = std::make_shared<PagePacer>(16 * 1024, page.ping());
  GInputStream* paced = paced_stream_new(base, pacer);
  g_object_unref(base);

  Reader reader{paced, &page};
  reader.run();
  EXPECT_EQ(reader.error, nullptr);
  EXPECT_EQ(reader.content, content);
  // 100,000 bytes in 8 KiB reads: a ping before every third read.
  EXPECT_EQ(page.sent, 6);
  g_object_unref(paced);
}

TEST(PagePacer, AFailedReadReachesTheReader) {
  ManualPing page;
  auto pacer = std::make_shared<PagePacer>(16 * 1024, page.ping());
  GInputStream* base = g_memory_input_stream_new();
  GInputStream* paced = paced_stream_new(base, pacer);
  g_object_unref(base);
  // A closed stream fails every read.
  ASSERT_TRUE(g_input_stream_close(base, nullptr, nullptr));

  Reader reader{paced, &page};
  reader.run();
  ASSERT_NE(reader.error, nullptr);
  EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CLOSED)) << reader.error->message;
  g_error_free(reader.error);
  g_object_unref(paced);
}

}  // namespace
}  // namespace pixorra::platform
