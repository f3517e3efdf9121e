// Single-statement script executor.
#include "data/FDScript.h"

#include "data/detail/FbApi.h"
#include "platform/Error.h"

namespace kova {

std::string TrimStatementText(const std::string& statement) {
  const char* blanks = " \t\r\n";
  size_t begin = statement.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  size_t end = statement.find_last_not_of(blanks) + 1;
  while (end > begin && statement[end - 1] == ';') {
    --end;
    while (end > begin && std::string_view(blanks).find(statement[end - 1]) != std::string_view::npos) --end;
  }
  return statement.substr(begin, end - begin);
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
