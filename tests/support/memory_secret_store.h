#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/secret_store.h"
#include "support/thread_state.h"

namespace pixorra::testing {

// An in-memory credential store with scripted failures, for tests of what the
// callers of the secrets store do when it misbehaves.
class MemorySecretStore final : public storage::secrets::SecretStore {
 public:
  std::string service_name() const override { return "memory"; }

  Result<std::optional<std::string>> read(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto& readers = readers_[std::string(key)];
    if (std::ranges::find(readers, current_thread_id()) == readers.end()) readers.push_back(current_thread_id());
    if (fail_reads) return fail(AppError::io(failure_message));
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }

  Result<void> write(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (writes_before_failure && (*writes_before_failure)-- == 0) return fail(AppError::io(failure_message));
    if (!drop_writes) entries_[std::string(key)] = std::string(value);
    return {};
  }

  Result<void> remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(key));
    return {};
  }

  std::optional<std::string> entry(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(key));
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set_entry(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    entries_[std::string(key)] = std::string(value);
  }

  // The threads (kernel ids) that have read `key`, in the order of their first read.
  std::vector<pid_t> readers_of(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = readers_.find(key);
    return it == readers_.end() ? std::vector<pid_t>{} : it->second;
  }

  // Scripted behaviour: every read fails; the write after this many succeed
  // fails; writes report success but keep nothing.
  bool fail_reads = false;
  std::optional<int> writes_before_failure;
  bool drop_writes = false;
  std::string failure_message = "The collection is locked";

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<std::string, std::vector<pid_t>, std::less<>> readers_;
};

// Puts a store in place of the Secret Service for one scope.
class ScopedSecretStore {
 public:
  explicit ScopedSecretStore(std::shared_ptr<storage::secrets::SecretStore> store)
      : previous_(storage::secrets::replace_store(std::move(store))) {}
  ~ScopedSecretStore() { storage::secrets::replace_store(std::move(previous_)); }
  ScopedSecretStore(const ScopedSecretStore&) = delete;
  ScopedSecretStore& operator=(const ScopedSecretStore&) = delete;

 private:
  std::shared_ptr<storage::secrets::SecretStore> previous_;
};

}  // namespace pixorra::testing
