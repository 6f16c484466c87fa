#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace pixorra::platform {

// Keeps what the window's schemes and the media server send the page from
// crowding out the page's own messages. WebKit hands a scheme response to the
// web process in 8 KiB messages on the connection that also carries the
// bridge's calls; sent without pause (a 300 MB file is 38,400 of them) they
// kept the page's calls from reaching us for seconds. A fast media transfer
// fills the web process's queue the same way and holds the answers back. So
// after every `budget` bytes, across all responses, sending waits until the web
// process has answered a ping: it has then taken in what came before, and
// calls it had queued go out. Main thread only.
class PagePacer {
 public:
  // Asks the web process for an answer and calls `answered` once it came (or
  // the ping failed: the page is gone or reloading).
  using Ping = std::function<void(std::function<void()> answered)>;

  PagePacer(std::size_t budget, Ping ping) : budget_(budget), ping_(std::move(ping)) {}

  // Runs `read` now, or once the ping that the bytes sent so far call for has
  // been answered. Reads waiting for one ping run together, in the order they came.
  void before_read(std::function<void()> read);
  // Counts bytes handed to WebKit.
  void sent(std::size_t bytes) { since_ping_ += bytes; }

 private:
  void answered();

  std::size_t budget_;
  Ping ping_;
  std::size_t since_ping_ = 0;
  bool pinging_ = false;
  std::vector<std::function<void()>> waiting_;
};

// A stream over `base` (the response's content; the caller keeps its own
// reference) whose asynchronous reads go through `pacer`. Answers a new reference.
GInputStream* paced_stream_new(GInputStream* base, std::shared_ptr<PagePacer> pacer);

}  // namespace pixorra::platform
