#pragma once

#include <filesystem>
#include <memory>

#include "util/opener.h"

namespace pixorra::db {
class Database;
}
namespace pixorra::grok {
class GrokClient;
}
namespace pixorra::x_api {
class XApiClient;
}

namespace pixorra::commands {

// The one value the commands share, built once at start-up and never changed.
// It carries no lock: the database locks itself and the HTTP clients are safe
// to use from several tasks at once.
struct AppState {
  std::shared_ptr<db::Database> db;
  std::shared_ptr<grok::GrokClient> grok_client;
  std::shared_ptr<x_api::XApiClient> x_client;
  // Where the X authorisation page and the data folder are opened; start-up
  // gives the window's.
  std::shared_ptr<const util::Opener> opener;
  // The data folder start-up resolved, created and locked for the program's
  // life; empty in a state built without one, where it is looked up at each use.
  std::filesystem::path data_dir;
};

}  // namespace pixorra::commands
