// TFDQuery: statement control, navigation and the row update.
#include "data/FDQuery.h"

#include "data/FDScript.h"
#include "data/detail/FbApi.h"
#include "data/detail/SqlParams.h"
#include "platform/Error.h"

namespace kova {

struct TFDQuery::Impl {
  std::shared_ptr<fb::AttachmentState> state;
  TFDTransaction* transaction = nullptr;
  // Parameters of the text `paramsText`.
  std::string paramsText;
  fb::PositionalSql positional;
  std::vector<TFDParam> params;
  // The prepared statement and the text it was prepared from.
  std::string preparedText;
  std::unique_ptr<fb::PreparedStatement> prepared;
  fb::ResultSet result;
  std::vector<TFDValue> editRow;
  std::vector<bool> changed;

  const std::string& Name() const { return state->defName; }

  void SyncParams(const std::string& text) {
    if (text == paramsText && !params.empty()) return;
    std::string trimmed = TrimStatementText(text);
    positional = fb::ToPositional(trimmed);
    std::vector<TFDParam> fresh;
    for (const std::string& name : positional.names) {
      bool seen = false;
      for (const TFDParam& p : fresh) seen = seen || fb::SameName(p.Name(), name);
      if (seen) continue;
      TFDParam param(name);
      for (const TFDParam& old : params)
        if (fb::SameName(old.Name(), name)) param = old;
      fresh.push_back(std::move(param));
    }
    params = std::move(fresh);
    paramsText = text;
  }

  std::vector<TFDValue> Values() const {
    std::vector<TFDValue> values;
    for (const std::string& name : positional.names)
      for (const TFDParam& p : params)
        if (fb::SameName(p.Name(), name)) {
          values.push_back(p.Value());
          break;
        }
    return values;
  }

  // The parameters as error messages name them, one per marker.
  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (const std::string& name : positional.names) labels.push_back("parameter :" + name);
    return labels;
  }

  fb::TransactionHandle* Explicit() { return transaction ? &transaction->GetImpl().handle : nullptr; }

  // Runs `work(tra)` in the explicit transaction, or in one of its own that
  // commits when `work` returns and rolls back when it throws.
  template <typename Work>
  void InTransaction(Work&& work) {
    state->Require();
    if (fb::TransactionHandle* tra = Explicit()) {
      if (!tra->Active()) throw Error(Name(), "", "the transaction is not started");
      work(tra->Get());
      return;
    }
    fb::TransactionHandle local;
    local.Start(*state);
    work(local.Get());
    local.Commit(*state);
  }

  void EnsurePrepared(Firebird::ITransaction* tra) {
    if (prepared && prepared->Current() && preparedText == positional.text) return;
    prepared.reset();
    if (positional.text.empty()) throw Error(Name(), "", "empty SQL text");
    prepared = std::make_unique<fb::PreparedStatement>(*state, tra, positional.text);
    preparedText = positional.text;
  }
};

std::string TSQLLines::Text() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) text += '\n';
    text += lines_[i];
  }
  return text;
}

void TSQLLines::SetText(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (end < text.size() || !line.empty()) lines_.push_back(line);
    start = end + 1;
  }
}

TFDQuery::TFDQuery(TFDConnection& connection, TFDTransaction* transaction) : impl_(std::make_unique<Impl>()) {
  impl_->state = connection.State();
  impl_->transaction = transaction;
}

TFDQuery::~TFDQuery() = default;

TFDParam& TFDQuery::ParamByName(const std::string& name) {
  impl_->SyncParams(SQL.Text());
  for (TFDParam& p : impl_->params)
    if (fb::SameName(p.Name(), name)) return p;
  throw Error(impl_->Name(), "", "parameter '" + name + "' not found");
}

int TFDQuery::ParamCount() {
  impl_->SyncParams(SQL.Text());
  return static_cast<int>(impl_->params.size());
}

std::vector<std::string> TFDQuery::ParamNames() {
  impl_->SyncParams(SQL.Text());
  std::vector<std::string> names;
  for (const TFDParam& p : impl_->params) names.push_back(p.Name());
  return names;
}

void TFDQuery::Prepare() {
  impl_->SyncParams(SQL.Text());
  impl_->InTransaction([&](Firebird::ITransaction* tra) { impl_->EnsurePrepared(tra); });
}

void TFDQuery::Open() {
  active_ = false;
  editing_ = false;
  current_ = 0;
  impl_->result = {};
  impl_->SyncParams(SQL.Text());
  impl_->InTransaction([&](Firebird::ITransaction* tra) {
    impl_->EnsurePrepared(tra);
    impl_->prepared->Execute(tra, impl_->Values(), &impl_->result, impl_->Labels());
  });
  active_ = true;
}

void TFDQuery::Close() {
  active_ = false;
  editing_ = false;
  current_ = 0;
  impl_->result = {};
  // A prepared statement holds its tables and procedures in use; closing
  // lets a later statement drop or alter them.
  impl_->prepared.reset();
}

void TFDQuery::ExecSQL() {
  impl_->SyncParams(SQL.Text());
  int64_t changed = 0;
  impl_->InTransaction([&](Firebird::ITransaction* tra) {
    impl_->EnsurePrepared(tra);
    changed = impl_->prepared->Execute(tra, impl_->Values(), nullptr, impl_->Labels());
  });
  rowsAffected_ = changed;
}

bool TFDQuery::Eof() const { return !active_ || current_ >= static_cast<int>(impl_->result.rows.size()); }

bool TFDQuery::IsEmpty() const { return !active_ || impl_->result.rows.empty(); }

int TFDQuery::RecordCount() const { return active_ ? static_cast<int>(impl_->result.rows.size()) : 0; }

void TFDQuery::First() {
  if (editing_) Cancel();
  current_ = 0;
}

void TFDQuery::Next() {
  if (editing_) throw Error(impl_->Name(), "", "Next while a row is being edited");
  if (!Eof()) ++current_;
}

int TFDQuery::FieldCount() const { return active_ ? static_cast<int>(impl_->result.columns.size()) : 0; }

TFDField TFDQuery::Fields(int index) {
  if (index < 0 || index >= FieldCount())
    throw Error(impl_->Name(), "", "field index " + std::to_string(index) + " out of range");
  return TFDField(*this, index);
}

int TFDQuery::FieldIndex(const std::string& name) const {
  if (!active_) return -1;
  const auto& columns = impl_->result.columns;
  for (size_t i = 0; i < columns.size(); ++i)
    if (fb::SameName(columns[i].name, name)) return static_cast<int>(i);
  return -1;
}

TFDField TFDQuery::FieldByName(const std::string& name) {
  int index = FieldIndex(name);
  if (index < 0) throw Error(impl_->Name(), "", "field '" + name + "' not found");
  return TFDField(*this, index);
}

bool TFDQuery::HasField(const std::string& name) const { return FieldIndex(name) >= 0; }

const std::string& TFDQuery::FieldName(int index) const {
  if (index < 0 || index >= FieldCount())
    throw Error(impl_->Name(), "", "field index " + std::to_string(index) + " out of range");
  return impl_->result.columns[index].name;
}

void TFDQuery::RequireRow() const {
  if (Eof()) throw Error(impl_->Name(), "", "no current row");
}

const TFDValue& TFDQuery::CurrentValue(int index) const {
  RequireRow();
  ColumnAt(index);  // validates the index
  if (editing_) return impl_->editRow[index];
  return impl_->result.rows[current_][index];
}

TFDValue& TFDQuery::EditValue(int index) {
  if (!editing_) throw Error(impl_->Name(), "", "the row is not in edit mode (call Edit first)");
  ColumnAt(index);  // validates the index
  impl_->changed[index] = true;
  return impl_->editRow[index];
}

const TFDQuery::Column& TFDQuery::ColumnAt(int index) const {
  // A field kept across Close or a new Open may point past the columns.
  if (index < 0 || index >= FieldCount())
    throw Error(impl_->Name(), "", "field index " + std::to_string(index) + " out of range");
  return impl_->result.columns[index];
}

void TFDQuery::Edit() {
  RequireRow();
  if (editing_) return;
  impl_->editRow = impl_->result.rows[current_];
  impl_->changed.assign(impl_->editRow.size(), false);
  editing_ = true;
}

void TFDQuery::Cancel() {
  editing_ = false;
  impl_->editRow.clear();
  impl_->changed.clear();
}

namespace {

std::string QuoteName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::vector<std::string> PrimaryKey(fb::AttachmentState& state, fb::TransactionHandle* tra,
                                    const std::string& relation) {
  TFDValue name;
  name.Type = TFieldType::ftString;
  name.Null = false;
  name.Text = relation;
  fb::ResultSet keys;
  fb::RunOnce(state, tra,
              "SELECT S.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C "
              "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
              "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
              "ORDER BY S.RDB$FIELD_POSITION",
              {name}, &keys);
  std::vector<std::string> columns;
  for (const auto& row : keys.rows) columns.push_back(row[0].Text);
  return columns;
}

}  // namespace

void TFDQuery::Post() {
  if (!editing_) throw Error(impl_->Name(), "", "Post without Edit");
  const auto& columns = impl_->result.columns;
  std::string relation;
  std::string setList;
  std::vector<TFDValue> values;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!impl_->changed[i]) continue;
    if (columns[i].relation.empty() || columns[i].origin.empty())
      throw Error(impl_->Name(), "", "field '" + columns[i].name + "' is not a table column");
    if (!relation.empty() && relation != columns[i].relation)
      throw Error(impl_->Name(), "", "the changed fields belong to several tables");
    relation = columns[i].relation;
    setList += (setList.empty() ? "" : ", ") + QuoteName(columns[i].origin) + " = ?";
    values.push_back(impl_->editRow[i]);
  }
  if (values.empty()) {
    Cancel();
    return;
  }
  const std::vector<std::string> key = PrimaryKey(*impl_->state, impl_->Explicit(), relation);
  if (key.empty())
    throw Error(impl_->Name(), "", "table " + relation + " has no primary key: the row cannot be written");
  std::string where;
  for (const std::string& k : key) {
    int found = -1;
    for (size_t i = 0; i < columns.size() && found < 0; ++i)
      if (columns[i].relation == relation && columns[i].origin == k) found = static_cast<int>(i);
    if (found < 0)
      throw Error(impl_->Name(), "", "key column " + k + " of " + relation + " is not in the result");
    const TFDValue& old = impl_->result.rows[current_][found];
    if (old.Null) throw Error(impl_->Name(), "", "key column " + k + " of " + relation + " is null");
    where += (where.empty() ? "" : " AND ") + QuoteName(k) + " = ?";
    values.push_back(old);
  }
  const std::string sql = "UPDATE " + QuoteName(relation) + " SET " + setList + " WHERE " + where;
  const int64_t changed = fb::RunOnce(*impl_->state, impl_->Explicit(), sql, values, nullptr);
  rowsAffected_ = changed;
  if (changed != 1)
    throw DatabaseError(
        impl_->Name(), "",
        "the row of " + relation + " to update was not found (" + std::to_string(changed) + " rows changed)");
  impl_->result.rows[current_] = impl_->editRow;
  Cancel();
}

}  // namespace kova
