// Connections and transactions over the Firebird 3 client library.
//
// TFDConnection is one attachment to one database, described by a connection
// definition of the registry (uDataMod.h). It is created unconnected and
// attaches at its first use (the first query opened or executed through it,
// or an explicit Open); it detaches when freed. Connections are never pooled.
//
// TFDTransaction is an explicit transaction on a connection, for the few
// operations that group several statements. Without one, every statement runs
// in a transaction of its own that is committed when the statement completes
// (auto-commit); a failed statement is rolled back.
//
// Ownership: the caller owns both (std::unique_ptr from TDataMod). Queries and
// transactions share the connection's attachment state: freeing the connection
// detaches at once, and any later use of a query or transaction made from it
// raises kova::DatabaseError instead of touching a dead handle.
//
// Text: the program's text is UTF-8; a connection asks the server for the
// client character set of the ANSI code page (setting Platform/AnsiCodePage:
// WINDOWS-1252 gives WIN1252, the other Windows code pages their Firebird
// names, a code page without one NONE). Columns of character set NONE (the
// dossiers of the old platform) and of that character set then arrive as the
// same ANSI bytes, other declared character sets transliterated by the
// server; statement texts, parameters and values are converted exactly both
// ways. A character the code page cannot hold is a kova::Error naming the
// statement, the parameter or the column(s), never a "?".
//
// Threads: a connection and everything made from it belong to the thread that
// uses them; none of them is shared.
//
// Failures: every server error becomes kova::DatabaseError whose Detail() is
// the server's message text (the status vector formatted by the client
// library). Destructors never throw: a failing detach or rollback is dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kova {

namespace fb {
struct AttachmentState;  // the live handles, private to src/data
}

// The parameters a connection is made from (a connection definition).
struct TFDConnectionParams {
  std::string Server = "localhost";
  int Port = 3050;
  std::string Database;  // file path on the server
  std::string UserName;  // empty: the client's defaults (ISC_USER) apply
  std::string Password;  // never logged nor shown

  // "server/port:path", the client library's connection string.
  std::string ConnectionString() const;
};

class TFDConnection final {
 public:
  // `definitionName` is the registry name (the connection reference); it is
  // used in error messages, never the password.
  TFDConnection(std::string definitionName, TFDConnectionParams params);
  ~TFDConnection();
  TFDConnection(const TFDConnection&) = delete;
  TFDConnection& operator=(const TFDConnection&) = delete;

  const std::string& ConnectionDefName() const { return defName_; }
  const TFDConnectionParams& Params() const { return params_; }

  // Attaches now (does nothing when attached). Throws DatabaseError.
  void Open();
  // Detaches (does nothing when not attached); an open explicit transaction
  // is rolled back first.
  void Close();
  bool Connected() const;

  // Runs one statement in auto-commit (no parameters, rows discarded); the
  // statement may be DDL. Attaches first when needed.
  void ExecSQL(const std::string& sql);

  // Internal: the shared attachment state, for queries and transactions.
  const std::shared_ptr<fb::AttachmentState>& State() const { return state_; }

 private:
  std::string defName_;
  TFDConnectionParams params_;
  std::shared_ptr<fb::AttachmentState> state_;
};

class TFDTransaction final {
 public:
  // A read-only transaction (`readOnly`) lets the server refuse every
  // statement that would change data in it ("attempted update during
  // read-only transaction"); generators are outside transactions and stay
  // writable.
  explicit TFDTransaction(TFDConnection& connection, bool readOnly = false);
  // Rolls back a transaction still active.
  ~TFDTransaction();
  TFDTransaction(const TFDTransaction&) = delete;
  TFDTransaction& operator=(const TFDTransaction&) = delete;

  // Read committed, record versions, waiting on locks. Attaches the
  // connection when needed. Throws DatabaseError, or kova::Error when a
  // transaction is active already.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool Active() const;

  // Internal: the transaction handle's owner.
  struct Impl;
  Impl& GetImpl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The attachments all the process's connections hold now. Any thread.
int OpenAttachments() noexcept;

}  // namespace kova
