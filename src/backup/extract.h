#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error/app_error.h"

// The restore's reading of an archive: which of its entries it writes, and
// writing them into the restore's work folder.
namespace pixorra::backup {

struct PlannedEntry {
  std::size_t ordinal;
  std::string name;
  bool directory;
  la_int64_t declared_size;
};

struct RestorePlan {
  std::vector<PlannedEntry> entries;
  std::uint64_t total_size = 0;
  bool has_database = false;
};

// Reads every header once and decides what will be written: only the names an
// export writes, and only folders and regular files. Refuses the whole archive
// when one name would leave `data_dir`, or a file declares no size.
Result<RestorePlan> plan_restore(int archive_fd, const std::filesystem::path& data_dir);

// Writes the planned entries below `work`, each file never past its declared
// size (a bomb declares a small size and inflates far beyond it), and tells
// `extracted` each name as it is written.
Result<void> extract(int archive_fd, const RestorePlan& plan, const std::filesystem::path& work,
                     const std::function<void(const std::string& name)>& extracted);

}  // namespace pixorra::backup
