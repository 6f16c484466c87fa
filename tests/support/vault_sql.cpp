#include "support/vault_sql.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"

namespace pixorra::testing {

void run_sql(const std::filesystem::path& path, const std::string& sql) {
  auto connection = db::open_connection(path);
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  auto result = db::execute_batch(connection->get(), sql.c_str());
  ASSERT_TRUE(result.has_value()) << result.error().display();
}

}  // namespace pixorra::testing
