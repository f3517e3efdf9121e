// The test ERP database with the data module's additions
// (tests/fixtures/schema/datamod-extra.sql), and small helpers shared by
// the data module's integration tests.
#pragma once

#include <memory>
#include <string>

#include "support/FirebirdTestDb.h"
#include "support/TestSupport.h"

namespace kova::test {

inline std::string DatamodExtraSql() { return ReadFile(FixturesDir() + "/schema/datamod-extra.sql"); }

// ERP schema, data and the additions, then `moreSql` (an isql script).
inline std::unique_ptr<FirebirdTestDb> NewDatamodDb(const std::string& moreSql = "") {
  return std::make_unique<FirebirdTestDb>(FirebirdTestDb::Content::kSchemaAndData,
                                          DatamodExtraSql() + moreSql);
}

}  // namespace kova::test
