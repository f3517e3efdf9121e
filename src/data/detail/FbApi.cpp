// The Firebird client library's handles: status, attachment, transaction.
#include "data/detail/FbApi.h"

#include <algorithm>
#include <atomic>

#include "platform/CodePage.h"
#include "platform/Error.h"

namespace kova::fb {

using namespace Firebird;

// Fetched at the first call and kept for the life of the process; C++ makes the initialisation of
// a local static thread-safe.
IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}

IUtil* Util() {
  static IUtil* util = Master()->getUtilInterface();
  return util;
}

Status::Status() : status_(Master()->getStatus()), wrapper_(status_) {}

// A status is not reference counted: it is ended by dispose(), not release().
Status::~Status() { status_->dispose(); }

// Warnings alone do not count as failure. The cast is needed because the wrapper's getState is not
// const.
bool Status::Failed() const {
  return (const_cast<CheckStatusWrapper&>(wrapper_).getState() & IStatus::STATE_ERRORS) != 0;
}

std::string Status::Message() const {
  char buffer[4096];
  Util()->formatStatus(buffer, sizeof buffer, const_cast<CheckStatusWrapper*>(&wrapper_));
  std::string text(buffer);
  // The client formats one line per status item, continuations begin with
  // "-": keep them on one line for status texts and log lines.
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Parts of statements and values come in the attachment's character set.
  return text.empty() ? "unknown database error" : LooseFromClient(text);
}

// A vector of gds, code, string, pointer, end is visited at indexes 0, 2 and 4. Each gds pair is
// tested, so a secondary code is found as well as the leading one.
bool Status::Holds(ISC_STATUS code) const {
  const intptr_t* vector = const_cast<CheckStatusWrapper&>(wrapper_).getErrors();
  // An argument kind and its value (a length and a pointer for a counted
  // string), ended by isc_arg_end.
  for (size_t i = 0; vector && vector[i] != isc_arg_end; i += vector[i] == isc_arg_cstring ? 3 : 2)
    if (vector[i] == isc_arg_gds && vector[i + 1] == code) return true;
  return false;
}

void Status::Check(const std::string& context) {
  if (!Failed()) return;
  // The text must be taken before init(), which clears the status so that it can be used again
  // once the exception is caught.
  std::string message = Message();
  wrapper_.init();
  throw DatabaseError(context, "", message);
}

namespace {

// Builders are freed by dispose() rather than delete; owning them this way also frees them when a
// Check throws.
struct XpbDisposer {
  void operator()(IXpbBuilder* builder) const {
    if (builder) builder->dispose();
  }
};
using XpbBuilder = std::unique_ptr<IXpbBuilder, XpbDisposer>;

}  // namespace

// uselocale changes the calling thread only, so the object must be destroyed on the thread that
// made it. The locale is built once and shared; if the system lacks it, the thread keeps its own.
Utf8FileNames::Utf8FileNames() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8) previous_ = uselocale(utf8);
}

Utf8FileNames::~Utf8FileNames() {
  if (previous_) uselocale(previous_);
}

AttachmentState::~AttachmentState() { Detach(); }

namespace {
// Raised after a successful attach in Require and lowered in Detach; atomic because it is shared
// by the whole process.
std::atomic<int> openAttachments{0};
}  // namespace

int AttachmentState::Open() noexcept { return openAttachments.load(); }

// Connects on first use and returns the same attachment afterwards. The fields are set only once
// the attach has been checked, so a failed attempt leaves the state unattached and the next call
// tries again.
IAttachment* AttachmentState::Require() {
  if (connectionFreed) throw DatabaseError(defName, "", "the connection has been freed");
  if (attachment) return attachment;
  Status st;
  XpbBuilder dpb(Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
  st.Check(defName);
  // An empty user name or password is left out of the parameters instead of being sent as an empty
  // text.
  if (!params.UserName.empty()) dpb->insertString(&st, isc_dpb_user_name, params.UserName.c_str());
  if (!params.Password.empty()) dpb->insertString(&st, isc_dpb_password, params.Password.c_str());
  // Text moves in the code page of the dossiers (FbCharset.h); the file name
  // is the program's own text.
  const ClientCharset client = ClientCharsetFor(AnsiCodePageName());
  dpb->insertString(&st, isc_dpb_lc_ctype, client.name.c_str());
  dpb->insertTag(&st, isc_dpb_utf8_filename);
  dpb->insertInt(&st, isc_dpb_sql_dialect, SQL_DIALECT_V6);
  st.Check(defName);
  IProvider* provider = Master()->getDispatcher();
  const std::string target = params.ConnectionString();
  IAttachment* made = nullptr;
  {
    Utf8FileNames utf8;
    made = provider->attachDatabase(&st, target.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
  }
  // Released before the check, so that a failed attach does not leak the provider.
  provider->release();
  st.Check(defName);
  attachment = made;
  ++openAttachments;
  charset = client;
  // A number noted before a reconnection no longer matches afterwards.
  ++generation;
  return attachment;
}

void AttachmentState::Detach() noexcept {
  // Transactions must end first, since the server refuses to detach while one is active. Rollback
  // does nothing on a handle that is not started.
  for (TransactionHandle* tra : explicitTransactions) tra->Rollback();
  if (!attachment) return;
  Status st;
  attachment->detach(&st);
  // A failed detach (the server went away) still owns the reference.
  if (st.Failed()) attachment->release();
  attachment = nullptr;
  --openAttachments;
}

void TransactionHandle::Start(AttachmentState& state, bool readOnly) {
  if (tra_) throw Error(state.defName, "", "a transaction is already active");
  IAttachment* att = state.Require();
  Status st;
  XpbBuilder tpb(Util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
  st.Check(state.defName);
  // With rec_version a reader gets the latest committed version of a row even while another
  // transaction is changing it; with wait, a conflicting update waits for the other transaction
  // instead of failing at once.
  tpb->insertTag(&st, isc_tpb_read_committed);
  tpb->insertTag(&st, isc_tpb_rec_version);
  tpb->insertTag(&st, isc_tpb_wait);
  tpb->insertTag(&st, readOnly ? isc_tpb_read : isc_tpb_write);
  st.Check(state.defName);
  tra_ = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
  // Cleared before Check throws, so the handle stays inactive and can be started again.
  if (st.Failed()) tra_ = nullptr;
  st.Check(state.defName);
}

void TransactionHandle::Commit(AttachmentState& state) {
  if (!tra_) throw Error(state.defName, "", "no active transaction");
  Status st;
  tra_->commit(&st);
  if (!st.Failed()) {
    tra_ = nullptr;  // commit released the interface
    return;
  }
  std::string message = st.Message();
  // A failed commit leaves the transaction open; ending it here means the handle is inactive
  // whether Commit returns or throws.
  Rollback();
  throw DatabaseError(state.defName, "", message);
}

// Errors are swallowed because Detach and the failure path of Commit rely on this not throwing.
// When the server cannot roll back, the interface is still owned and is released by hand.
void TransactionHandle::Rollback() noexcept {
  if (!tra_) return;
  Status st;
  tra_->rollback(&st);
  if (st.Failed()) tra_->release();
  tra_ = nullptr;
}

int64_t RunOnce(AttachmentState& state, TransactionHandle* explicitTra, const std::string& sql,
                const std::vector<TFDValue>& params, ResultSet* result,
                const std::vector<std::string>& labels) {
  state.Require();
  TransactionHandle local;
  ITransaction* tra = nullptr;
  if (explicitTra) {
    // A caller's transaction is neither started nor committed here; one that is not active is
    // refused, so the statement cannot slip into a transaction of its own.
    if (!explicitTra->Active()) throw Error(state.defName, "", "the transaction is not started");
    tra = explicitTra->Get();
  } else {
    local.Start(state);
    tra = local.Get();
  }
  int64_t changed = 0;
  {
    // The inner scope destroys the statement before the local transaction commits. An exception
    // from Execute skips that commit.
    PreparedStatement statement(state, tra, sql);
    changed = statement.Execute(tra, params, result, labels);
  }
  if (!explicitTra) local.Commit(state);
  return changed;
}

}  // namespace kova::fb

namespace kova {

// Detach walks this list of addresses, so the handle must leave it before its memory goes.
TFDTransaction::Impl::~Impl() {
  auto& list = state->explicitTransactions;
  list.erase(std::remove(list.begin(), list.end(), &handle), list.end());
}

}  // namespace kova
