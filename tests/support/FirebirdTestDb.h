// Test databases on the local Firebird server (127.0.0.1:3050, started by
// scripts/services.d/10-firebird.sh).
//
//   kova::test::FirebirdTestDb db;                  // schema + data, fresh file
//   DataMod().ListeBases(db.Path());                // the program's own access
//   EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM GENBASES"), "9");
//   db.RunSql("UPDATE GENBASES SET BAS_GUID = '' WHERE BAS_ID = 1002;");
//   // destructor: the file is removed
//
// Each FirebirdTestDb is a new, uniquely named database file in the shared
// folder FirebirdTestDb::Folder() (KOVASPLIT_FB_TESTDIR, default
// /tmp/kovasplit-fb, which the server's user can read and write). The file is
// a copy of a template built with isql-fb from
// tests/fixtures/schema/erp_schema.sql (and erp_data.sql for kSchemaAndData)
// and kept in the folder for every later test program (its name carries a
// hash of the scripts, so an edited script makes a new template): making a
// database costs a file copy. Templates run without forced writes. `extraSql` (an isql script: statements
// ending with ";", SET TERM for PSQL bodies) runs after the copy.
//
// Credentials: isql-fb gets SYSDBA and kova::SysdbaPassword() through
// ISC_USER / ISC_PASSWORD in its environment, never on its command line.
//
// Failures: construction and RunSql throw std::runtime_error with isql-fb's
// output (the server is not running, a statement fails). The destructor
// never throws. Thread-safe: tests may create databases in parallel, also
// from several test programs at once.
#pragma once

#include <string>

namespace kova::test {

class FirebirdTestDb {
 public:
  enum class Content {
    kEmpty,          // a database with no user object
    kSchema,         // the ERP and replication objects, no rows
    kSchemaAndData,  // erp_schema.sql + erp_data.sql (central site and stores)
  };

  explicit FirebirdTestDb(Content content = Content::kSchemaAndData, const std::string& extraSql = "");
  ~FirebirdTestDb();
  FirebirdTestDb(const FirebirdTestDb&) = delete;
  FirebirdTestDb& operator=(const FirebirdTestDb&) = delete;

  // Absolute path of the database file (what the program gets as `ib`).
  const std::string& Path() const { return path_; }
  // "SYSDBA@" + Path(), the program's connection reference.
  std::string Ref() const { return "SYSDBA@" + path_; }

  // Runs an isql script on this database as SYSDBA, then commits.
  void RunSql(const std::string& script) const;
  // First column of the first row of a select, as isql-fb writes it
  // (trimmed; "<null>" for NULL; "" when no row).
  std::string QueryValue(const std::string& select) const;
  // User attachments to this database other than the one counting them.
  int Attachments() const;

  // The shared folder of test databases (created, open to all).
  static std::string Folder();
  // A unique path in Folder() for a database file a test makes itself (a
  // copy, a restore); the caller removes it (RemoveDatabaseFile).
  static std::string NewPath(const std::string& stem);
  // Removes a database file of the folder, also one owned by the server's
  // user. Never throws.
  static void RemoveDatabaseFile(const std::string& path);
  // Runs an isql script as SYSDBA (no database implied: the script connects
  // or creates one itself). Returns isql-fb's output; throws on failure.
  static std::string RunIsql(const std::string& script);

 private:
  std::string path_;
};

}  // namespace kova::test
