// Connections and explicit transactions.
#include "data/FDConnection.h"

#include "data/FDScript.h"
#include "data/detail/FbApi.h"
#include "platform/Error.h"

namespace kova {

// With the default server and port, a Database of /data/a.fdb gives "localhost/3050:/data/a.fdb".
std::string TFDConnectionParams::ConnectionString() const {
  return Server + "/" + std::to_string(Port) + ":" + Database;
}

TFDConnection::TFDConnection(std::string definitionName, TFDConnectionParams params)
    : defName_(std::move(definitionName)),
      params_(std::move(params)),
      state_(std::make_shared<fb::AttachmentState>()) {
  // The state carries its own copies because queries and transactions share it and may outlive
  // this object.
  state_->defName = defName_;
  state_->params = params_;
}

// Detaching comes first, then the mark; the state itself lives on while a query or transaction
// still holds it.
TFDConnection::~TFDConnection() {
  state_->Detach();
  state_->connectionFreed = true;
}

void TFDConnection::Open() { state_->Require(); }

void TFDConnection::Close() { state_->Detach(); }

bool TFDConnection::Connected() const { return state_->attachment != nullptr; }

int OpenAttachments() noexcept { return fb::AttachmentState::Open(); }

// The null handle stands for no explicit transaction, the empty list for no parameters and the
// last null for no result set.
void TFDConnection::ExecSQL(const std::string& sql) {
  fb::RunOnce(*state_, nullptr, TrimStatementText(sql), {}, nullptr);
}

TFDTransaction::TFDTransaction(TFDConnection& connection, bool readOnly) : impl_(std::make_unique<Impl>()) {
  impl_->state = connection.State();
  impl_->readOnly = readOnly;
  // The state keeps the handle's address, so the handle must not move; Impl lives on the heap for
  // that.
  impl_->state->explicitTransactions.push_back(&impl_->handle);
}

TFDTransaction::~TFDTransaction() = default;

void TFDTransaction::StartTransaction() { impl_->handle.Start(*impl_->state, impl_->readOnly); }

void TFDTransaction::Commit() { impl_->handle.Commit(*impl_->state); }

void TFDTransaction::Rollback() { impl_->handle.Rollback(); }

bool TFDTransaction::Active() const { return impl_->handle.Active(); }

}  // namespace kova
