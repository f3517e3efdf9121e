// Private to src/data: the Firebird client library's interfaces, wrapped in
// small owners, shared by the .cpp files of the client layer. Nothing outside
// src/data includes this header (the client headers stay out of the rest of
// the program).
#pragma once

#include <firebird/Interface.h>
#include <ibase.h>
#include <locale.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/FDConnection.h"
#include "data/FDQuery.h"
#include "data/detail/FbCharset.h"

namespace kova::fb {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// A status vector that turns errors into kova::DatabaseError.
class Status final {
 public:
  Status();
  ~Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
  bool Failed() const;
  // Whether the last error's status vector holds the error code `code`.
  bool Holds(ISC_STATUS code) const;
  // The formatted message of the last error (lines joined by " ").
  std::string Message() const;
  // Throws DatabaseError(context: message) when the last call failed; the
  // status is cleared first so the wrapper can be reused.
  void Check(const std::string& context);

 private:
  Firebird::IStatus* status_;
  Firebird::CheckStatusWrapper wrapper_;
};

// Releases a reference-counted client interface on destruction.
template <typename T>
class Ref final {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  ~Ref() { Reset(); }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset(T* p = nullptr) {
    if (p_) p_->release();
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

// The client library reads file names (database paths, in attachments and
// service requests) in the code set of the calling thread's locale, where the
// program's names are UTF-8 whatever locale the process runs in: for its
// life, the calling thread's LC_CTYPE is C.UTF-8 (unchanged when the system
// lacks that locale).
class Utf8FileNames final {
 public:
  Utf8FileNames();
  ~Utf8FileNames();
  Utf8FileNames(const Utf8FileNames&) = delete;
  Utf8FileNames& operator=(const Utf8FileNames&) = delete;

 private:
  locale_t previous_ = nullptr;
};

class TransactionHandle;

// The attachment behind a TFDConnection, shared with its queries, scripts
// and transactions so that they fail cleanly once the connection is gone.
struct AttachmentState {
  std::string defName;  // the connection reference (error context)
  TFDConnectionParams params;
  // The client character set of the attachment (set when attaching).
  ClientCharset charset;
  Firebird::IAttachment* attachment = nullptr;  // owned; null when detached
  bool connectionFreed = false;
  // Counts attachments made, so that a statement prepared on an earlier
  // attachment of the same connection is recognised as stale.
  uint64_t generation = 0;
  // Explicit transactions of this attachment, rolled back before detaching.
  std::vector<TransactionHandle*> explicitTransactions;

  ~AttachmentState();
  // Attachments held now by all the process's connections.
  static int Open() noexcept;
  // The attachment, made now when needed. Throws DatabaseError.
  Firebird::IAttachment* Require();
  void Detach() noexcept;
};

// One transaction handle: rolled back on destruction when still active.
class TransactionHandle final {
 public:
  TransactionHandle() = default;
  ~TransactionHandle() { Rollback(); }
  TransactionHandle(const TransactionHandle&) = delete;
  TransactionHandle& operator=(const TransactionHandle&) = delete;

  // Read committed, record versions, wait on locks; read-only when asked.
  void Start(AttachmentState& state, bool readOnly = false);
  void Commit(AttachmentState& state);
  void Rollback() noexcept;
  bool Active() const { return tra_ != nullptr; }
  Firebird::ITransaction* Get() const { return tra_; }

 private:
  Firebird::ITransaction* tra_ = nullptr;
};

// Where a statement's rows go.
struct ResultSet {
  std::vector<TFDQuery::Column> columns;
  std::vector<std::vector<TFDValue>> rows;
};

// A prepared statement with its parameter list, bound to one attachment.
class PreparedStatement final {
 public:
  // Prepares `sql` (positional "?" markers, UTF-8) inside `tra`.
  PreparedStatement(AttachmentState& state, Firebird::ITransaction* tra, const std::string& sql);
  ~PreparedStatement();
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  // Whether the statement was prepared on the connection's current attachment.
  bool Current() const { return state_.attachment && generation_ == state_.generation; }
  bool HasCursor() const;
  unsigned InputCount() const;
  // Runs the statement with `params` (one per marker) inside `tra`. Rows (of
  // a select, or the output of EXECUTE PROCEDURE) go to `result` when given
  // and are read whole. Returns the number of rows changed. `labels` name the
  // parameters in error messages (":NAME", "column X"); missing ones are
  // numbered.
  int64_t Execute(Firebird::ITransaction* tra, const std::vector<TFDValue>& params, ResultSet* result,
                  const std::vector<std::string>& labels = {});

 private:
  AttachmentState& state_;
  uint64_t generation_;
  Firebird::IStatement* stmt_ = nullptr;
};

// Runs `sql` once in auto-commit (or inside `explicitTra` when not null).
int64_t RunOnce(AttachmentState& state, TransactionHandle* explicitTra, const std::string& sql,
                const std::vector<TFDValue>& params, ResultSet* result,
                const std::vector<std::string>& labels = {});

}  // namespace kova::fb

namespace kova {

struct TFDQuery::Column {
  std::string name;      // alias (the field name)
  std::string origin;    // column name in its table
  std::string relation;  // table name, empty for expressions
  TFieldType type = TFieldType::ftUnknown;
  int size = 0;
  int scale = 0;
};

struct TFDTransaction::Impl {
  std::shared_ptr<fb::AttachmentState> state;
  fb::TransactionHandle handle;
  bool readOnly = false;
  ~Impl();
};

}  // namespace kova
