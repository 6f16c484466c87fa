#include "support/unblocking_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace pixorra::testing {

UnblockingFifo::UnblockingFifo(std::filesystem::path path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
  writer_ = std::thread([this] {
    while (!stop_.load()) {
      // Succeeds only while a reader has the FIFO open; closing at once gives it end of file.
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        opened_.store(true);
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

UnblockingFifo::~UnblockingFifo() {
  stop_.store(true);
  writer_.join();
}

}  // namespace pixorra::testing
