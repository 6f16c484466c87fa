#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace pixorra::testing {

// A FIFO for tests of code that must refuse one. Whoever opens it for reading
// would wait for a writer for ever; a helper thread keeps opening the writing
// end, so such a reader gets an empty file at once instead of hanging the test,
// and records that it happened.
class UnblockingFifo {
 public:
  explicit UnblockingFifo(std::filesystem::path path);
  UnblockingFifo(const UnblockingFifo&) = delete;
  UnblockingFifo& operator=(const UnblockingFifo&) = delete;
  ~UnblockingFifo();

  const std::filesystem::path& path() const { return path_; }
  // Whether anything has opened the FIFO for reading so far.
  bool was_opened() const { return opened_.load(); }

 private:
  std::filesystem::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread writer_;
};

}  // namespace pixorra::testing
