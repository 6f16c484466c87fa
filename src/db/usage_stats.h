#pragma once

#include <cstdint>

#include "json/record.h"

namespace pixorra::db {

// Sums of the usage log per metered operation, with the estimated cost in US dollars.
struct UsageStats {
  std::uint32_t image_generations = 0;
  std::uint32_t image_edits = 0;
  std::uint32_t video_generations = 0;
  std::uint32_t captions = 0;
  std::uint32_t posts = 0;
  double estimated_cost_usd = 0;

  bool operator==(const UsageStats&) const = default;
};

}  // namespace pixorra::db

namespace pixorra::json {

template <>
struct RecordTraits<db::UsageStats> {
  using T = db::UsageStats;
  static constexpr std::string_view name = "UsageStats";
  static constexpr auto fields =
      std::make_tuple(field("imageGenerations", &T::image_generations), field("imageEdits", &T::image_edits),
                      field("videoGenerations", &T::video_generations), field("captions", &T::captions),
                      field("posts", &T::posts), field("estimatedCostUsd", &T::estimated_cost_usd));
};

}  // namespace pixorra::json
