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

#include "data/uDataMod.h"

namespace kova::test {

class FirebirdTestDb {
 public:
  enum class Content {
    kEmpty,          // a database with no user object
    kSchema,         // the ERP and replication objects, no rows
    kSchemaAndData,  // erp_schema.sql + erp_data.sql (central site and stores)
  };

  // The database's default character set. kNone is a database of character
  // set NONE whose texts hold the bytes of WINDOWS-1252, as the dossiers of
  // the old platform do: isql-fb talks WIN1252 to it (scripts and values of
  // RunSql and QueryValue are converted from and to UTF-8 on the way), so
  // that an accented letter is stored as its one WINDOWS-1252 byte.
  enum class Charset { kWin1252, kNone, kUtf8 };
  static const char* CharsetName(Charset charset);  // "WIN1252", "NONE", "UTF8"

  explicit FirebirdTestDb(Content content = Content::kSchemaAndData, const std::string& extraSql = "",
                          Charset charset = Charset::kWin1252);
  ~FirebirdTestDb();
  FirebirdTestDb(const FirebirdTestDb&) = delete;
  FirebirdTestDb& operator=(const FirebirdTestDb&) = delete;

  // Absolute path of the database file (what the program gets as `ib`).
  const std::string& Path() const { return path_; }
  // SysdbaRef(Path()), the program's connection reference.
  std::string Ref() const { return SysdbaRef(path_); }

  Charset GetCharset() const { return charset_; }

  // Runs an isql script (UTF-8) on this database as SYSDBA, then commits.
  void RunSql(const std::string& script) const;
  // First column of the first row of a select, as isql-fb writes it
  // (trimmed; "<null>" for NULL; "" when no row; UTF-8). A column of
  // CHARACTER SET OCTETS is written in hexadecimal: casting a text to it shows
  // its stored bytes.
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
  // `charset` is isql-fb's client character set; for "WIN1252" the script is
  // converted from UTF-8 and the output back to UTF-8.
  static std::string RunIsql(const std::string& script, const std::string& charset = "UTF8");

 private:
  // isql-fb's character set for this database.
  std::string ClientCharset() const;

  std::string path_;
  Charset charset_;
};

}  // namespace kova::test
