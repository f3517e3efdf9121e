// Single-statement script executor.
#include "data/FDScript.h"

#include "data/detail/FbApi.h"
#include "platform/Error.h"
#include "platform/TextTrim.h"

namespace kova {

// Blanks and line breaks are trimmed before the loop and again after each removed semicolon, so
// "COMMIT ; ;" ends as "COMMIT". Semicolons inside a procedure body stay, and text made only of
// blanks and semicolons comes back empty, which both callers reject.
std::string TrimStatementText(const std::string& statement) {
  std::string_view text = TrimView(statement, kLineBreakBlanks);
  while (!text.empty() && text.back() == ';')
    text = TrimView(text.substr(0, text.size() - 1), kLineBreakBlanks);
  return std::string(text);
}

TFDScript::TFDScript(TFDConnection& connection, TFDTransaction* transaction)
    : connection_(connection), transaction_(transaction) {}

void TFDScript::ValidateStatement(const std::string& statement) {
  const std::string text = TrimStatementText(statement);
  if (text.empty()) throw Error(connection_.ConnectionDefName(), "", "empty statement");
  auto& state = *connection_.State();
  state.Require();
  fb::TransactionHandle local;
  Firebird::ITransaction* tra = nullptr;
  // Preparing needs a transaction: the caller's is borrowed if active, else a local one is
  // started. The local handle is declared before the prepared statement, so it is destroyed after
  // it.
  if (transaction_ && transaction_->Active()) {
    tra = transaction_->GetImpl().handle.Get();
  } else {
    local.Start(state);
    tra = local.Get();
  }
  fb::PreparedStatement prepared(state, tra, text);
}

void TFDScript::ExecuteStatement(const std::string& statement) {
  const std::string text = TrimStatementText(statement);
  if (text.empty()) throw Error(connection_.ConnectionDefName(), "", "empty statement");
  fb::RunOnce(*connection_.State(), transaction_ ? &transaction_->GetImpl().handle : nullptr, text, {},
              nullptr);
}

}  // namespace kova
