// TFDQuery: statement control, navigation and the row update.
#include "data/FDQuery.h"

#include "data/FDScript.h"
#include "data/detail/FbApi.h"
#include "data/detail/SqlParams.h"
#include "platform/Error.h"

namespace kova {

// The state behind a query, with two caches keyed by text: the parameters follow the SQL as
// written, the prepared statement follows its positional form. SyncParams must run before Values,
// Labels or EnsurePrepared, which read `positional`.
struct TFDQuery::Impl {
  std::shared_ptr<fb::AttachmentState> state;
  // Not owned: the transaction must outlive its use by this query. Null means each execution
  // commits by itself.
  TFDTransaction* transaction = nullptr;
  // Parameters of the text `paramsText`.
  std::string paramsText;
  // The text with its markers, and one name per marker, repeated when the SQL repeats it.
  fb::PositionalSql positional;
  std::vector<TFDParam> params;
  // The prepared statement and the text it was prepared from.
  std::string preparedText;
  std::unique_ptr<fb::PreparedStatement> prepared;
  // Rows are held in memory, so they stay readable after the transaction that fetched them has
  // been committed.
  fb::ResultSet result;
  // A copy of the current row that takes the edits; `changed` has one flag per column, and Post
  // writes the flagged ones.
  std::vector<TFDValue> editRow;
  std::vector<bool> changed;

  const std::string& Name() const { return state->defName; }

  // Rebuilds the parameter list when the SQL text has changed, one entry per distinct name. A
  // value already set survives if the new text still uses its name. Names A, B, A give the two
  // parameters A and B.
  void SyncParams(const std::string& text) {
    // A text without parameters leaves the list empty and is parsed again at each call; this also
    // lets the very first call through, when both texts are empty.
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
    // Replaces the entries, so a TFDParam reference obtained for the former text is no longer
    // valid.
    params = std::move(fresh);
    paramsText = text;
  }

  // Expands the parameters to one value per marker, in marker order: names A, B, A give the values
  // of A, B and A again.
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
    // Same order and count as Values, so label i names value i.
    std::vector<std::string> labels;
    for (const std::string& name : positional.names) labels.push_back("parameter :" + name);
    return labels;
  }

  fb::TransactionHandle* Explicit() { return transaction ? &transaction->GetImpl().handle : nullptr; }

  // Runs `work(tra)` in the explicit transaction, or in one of its own that
  // commits when `work` returns and rolls back when it throws.
  template <typename Work>
  void InTransaction(Work&& work) {
    // Comes before any use of the transaction: it attaches when needed and raises if the
    // connection has been freed.
    state->Require();
    if (fb::TransactionHandle* tra = Explicit()) {
      // An explicit transaction is never started on the caller's behalf; otherwise its statements
      // would wait for a commit nobody planned.
      if (!tra->Active()) throw Error(Name(), "", "the transaction is not started");
      work(tra->Get());
      return;
    }
    fb::TransactionHandle local;
    local.Start(*state);
    work(local.Get());
    local.Commit(*state);
  }

  // Reuses the statement while it is current and the positional text is unchanged; new parameter
  // values, or mere renaming of a parameter, need no new prepare.
  void EnsurePrepared(Firebird::ITransaction* tra) {
    if (prepared && prepared->Current() && preparedText == positional.text) return;
    // Dropped before the new prepare, so a failure leaves no statement of the former text behind.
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

// Splits at line feeds and drops a carriage return before each. Blank lines inside are kept, but a
// final line feed adds no line: "a\r\nb\n" gives "a" and "b", and an empty text gives none.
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

// Looks at the SQL as it is now, so the text must be complete before values are set. The reference
// holds until the text changes and the parameters are read again.
TFDParam& TFDQuery::ParamByName(const std::string& name) {
  impl_->SyncParams(SQL.Text());
  for (TFDParam& p : impl_->params)
    if (fb::SameName(p.Name(), name)) return p;
  throw Error(impl_->Name(), "", "parameter '" + name + "' not found");
}

// Counts distinct names, not markers.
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

// The statement outlives the transaction it was prepared in, so a following Open or ExecSQL can
// reuse it.
void TFDQuery::Prepare() {
  impl_->SyncParams(SQL.Text());
  impl_->InTransaction([&](Firebird::ITransaction* tra) { impl_->EnsurePrepared(tra); });
}

// Clears the old rows first and sets active_ last: if anything throws, the query is left closed
// and shows no stale row. Parameters must have been set before, and a pending edit is dropped.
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

// The SQL text and the parameter values stay, so a later Open prepares again and runs with the
// same values.
void TFDQuery::Close() {
  active_ = false;
  editing_ = false;
  current_ = 0;
  impl_->result = {};
  // A prepared statement holds its tables and procedures in use; closing
  // lets a later statement drop or alter them.
  impl_->prepared.reset();
}

// Passes no result set, so rows are not kept. The count is stored after the commit: a failed run
// leaves the previous one in place.
void TFDQuery::ExecSQL() {
  impl_->SyncParams(SQL.Text());
  int64_t changed = 0;
  impl_->InTransaction([&](Firebird::ITransaction* tra) {
    impl_->EnsurePrepared(tra);
    changed = impl_->prepared->Execute(tra, impl_->Values(), nullptr, impl_->Labels());
  });
  rowsAffected_ = changed;
}

// A closed query counts as being at its end, so a loop on Eof simply does not run.
bool TFDQuery::Eof() const { return !active_ || current_ >= static_cast<int>(impl_->result.rows.size()); }

bool TFDQuery::IsEmpty() const { return !active_ || impl_->result.rows.empty(); }

int TFDQuery::RecordCount() const { return active_ ? static_cast<int>(impl_->result.rows.size()) : 0; }

// Drops a pending edit silently, whereas Next refuses to leave one.
void TFDQuery::First() {
  if (editing_) Cancel();
  current_ = 0;
}

// Stops one past the last row; calling it again there changes nothing.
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

// Returns the first match when several columns share a name, as a join with SELECT * can give; -1
// when none matches or the query is closed.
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

// Serves the edited copy during an edit, so a value just set reads back before Post.
const TFDValue& TFDQuery::CurrentValue(int index) const {
  RequireRow();
  ColumnAt(index);  // validates the index
  if (editing_) return impl_->editRow[index];
  return impl_->result.rows[current_][index];
}

// Asking for the value already marks the column as changed, even if what is then stored equals the
// old value.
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

// Needs a current row. A second call returns early, so it does not overwrite values already set.
void TFDQuery::Edit() {
  RequireRow();
  if (editing_) return;
  impl_->editRow = impl_->result.rows[current_];
  impl_->changed.assign(impl_->editRow.size(), false);
  editing_ = true;
}

// The fetched row was never touched by the edit, so dropping the copy is enough to restore it.
void TFDQuery::Cancel() {
  editing_ = false;
  impl_->editRow.clear();
  impl_->changed.clear();
}

namespace {

// Doubles a quote inside the name: A"B becomes "A""B". Quoted names are case-sensitive in
// Firebird, so the name must be spelled as the catalogue stores it.
std::string QuoteName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

TFDValue TextValue(const std::string& text) {
  TFDValue value;
  value.Type = TFieldType::ftString;
  value.Null = false;
  value.Text = text;
  return value;
}

// Returns the key's columns in index order, several for a composite key; an empty list sends Post
// to PostByDbKey.
std::vector<std::string> PrimaryKey(fb::AttachmentState& state, fb::TransactionHandle* tra,
                                    const std::string& relation) {
  fb::ResultSet keys;
  fb::RunOnce(state, tra,
              "SELECT S.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C "
              "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
              "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
              "ORDER BY S.RDB$FIELD_POSITION",
              {TextValue(relation)}, &keys);
  std::vector<std::string> columns;
  for (const auto& row : keys.rows) columns.push_back(row[0].Text);
  return columns;
}

// The columns of each active unique index of the table, index by index.
std::vector<std::vector<std::string>> UniqueIndexes(fb::AttachmentState& state, fb::TransactionHandle* tra,
                                                    const std::string& relation) {
  fb::ResultSet segments;
  fb::RunOnce(state, tra,
              "SELECT I.RDB$INDEX_NAME, S.RDB$FIELD_NAME FROM RDB$INDICES I "
              "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
              "WHERE I.RDB$RELATION_NAME = ? AND I.RDB$UNIQUE_FLAG = 1 "
              "AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND I.RDB$EXPRESSION_BLR IS NULL "
              "ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION",
              {TextValue(relation)}, &segments);
  std::vector<std::vector<std::string>> indexes;
  std::string current;
  for (const auto& row : segments.rows) {
    // Rows arrive sorted by index, so a change of name starts a new group: (I1,A), (I1,B), (I2,C)
    // give {A,B} and {C}.
    if (indexes.empty() || row[0].Text != current) indexes.emplace_back();
    current = row[0].Text;
    indexes.back().push_back(row[1].Text);
  }
  return indexes;
}

// The first column of the result that holds `name` of the table, or -1.
int FindColumn(const std::vector<TFDQuery::Column>& columns, const std::string& relation,
               const std::string& name) {
  // Matches the table's own column name, not the result's, so an aliased column is still found.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].relation == relation && columns[i].origin == name) return static_cast<int>(i);
  return -1;
}

// Kinds whose value read back compares equal to the stored one (floating
// numbers, times and blobs may not).
bool ComparesExactly(TFieldType type) {
  return type == TFieldType::ftString || IsIntegerType(type) || type == TFieldType::ftBCD ||
         type == TFieldType::ftBoolean || type == TFieldType::ftDate;
}

}  // namespace

// Writes the changed columns of one table with an UPDATE that finds the row by its fetched key
// values. The edit ends only on success: when this throws, the query is still in edit mode and the
// caller may correct the values or call Cancel.
void TFDQuery::Post() {
  if (!editing_) throw Error(impl_->Name(), "", "Post without Edit");
  const auto& columns = impl_->result.columns;
  std::string relation;
  std::string setList;
  std::vector<TFDValue> values;
  std::vector<std::string> labels;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!impl_->changed[i]) continue;
    // An expression such as a COUNT has no table column behind it to write to.
    if (columns[i].relation.empty() || columns[i].origin.empty())
      throw Error(impl_->Name(), "", "field '" + columns[i].name + "' is not a table column");
    if (!relation.empty() && relation != columns[i].relation)
      throw Error(impl_->Name(), "", "the changed fields belong to several tables");
    relation = columns[i].relation;
    setList += (setList.empty() ? "" : ", ") + QuoteName(columns[i].origin) + " = ?";
    // SET values go in first and the key values later, in the order of the markers; labels must
    // grow in step.
    values.push_back(impl_->editRow[i]);
    labels.push_back("column " + columns[i].origin);
  }
  // Without a change nothing is sent to the server, and rowsAffected_ keeps its former value.
  if (values.empty()) {
    Cancel();
    return;
  }
  // The fetched row, not the edited one: if a key column itself is changed, the row must still be
  // found by its old value.
  const std::vector<TFDValue>& old = impl_->result.rows[current_];
  auto find = [&](const std::string& name) { return FindColumn(columns, relation, name); };
  const std::vector<std::string> key = PrimaryKey(*impl_->state, impl_->Explicit(), relation);
  int64_t changed = 0;
  if (!key.empty()) {
    std::string where;
    for (const std::string& k : key) {
      const int found = find(k);
      // With part of the key missing, the condition could match several rows, so the update is
      // refused.
      if (found < 0)
        throw Error(impl_->Name(), "", "key column " + k + " of " + relation + " is not in the result");
      // In SQL "= NULL" matches no row, so a null key could never find its record.
      if (old[found].Null) throw Error(impl_->Name(), "", "key column " + k + " of " + relation + " is null");
      where += (where.empty() ? "" : " AND ") + QuoteName(k) + " = ?";
      values.push_back(old[found]);
      labels.push_back("column " + k);
    }
    // With key ID, fetched as 7, and NAME set to "x" in table T, this is UPDATE "T" SET "NAME" = ?
    // WHERE "ID" = ?, with the values "x" and 7.
    const std::string sql = "UPDATE " + QuoteName(relation) + " SET " + setList + " WHERE " + where;
    changed = fb::RunOnce(*impl_->state, impl_->Explicit(), sql, values, nullptr, labels);
  } else {
    changed = PostByDbKey(relation, setList, values, labels);
  }
  // Stored before the test, so the count can still be read after the exception below.
  rowsAffected_ = changed;
  // Zero typically means that the row was deleted, or its key changed, since it was fetched.
  if (changed != 1)
    throw DatabaseError(
        impl_->Name(), "",
        "the row of " + relation + " to update was not found (" + std::to_string(changed) + " rows changed)");
  // The stored row takes the edited values as they were sent; it is not read again, so changes
  // made by a trigger do not show. Cancel clears the copy, hence comes after.
  impl_->result.rows[current_] = impl_->editRow;
  Cancel();
}

// Takes values and labels as its own copies, to which it adds the record's key. Returns the rows
// changed, 0 when the row is gone; Post turns anything but 1 into an error.
int64_t TFDQuery::PostByDbKey(const std::string& relation, const std::string& setList,
                              std::vector<TFDValue> values, std::vector<std::string> labels) {
  // A table without a primary key: the row is found again by the columns of
  // a unique index, else by every column of the result that compares
  // exactly, and written through its RDB$DB_KEY read in the same transaction
  // (a record's key is stable inside a transaction).
  const auto& columns = impl_->result.columns;
  const std::vector<TFDValue>& old = impl_->result.rows[current_];
  auto find = [&](const std::string& name) { return FindColumn(columns, relation, name); };
  std::vector<int> locate;
  // Takes the first unique index whose columns are all in the result and not null. A null
  // disqualifies it, because a unique index may hold several rows with null.
  for (const auto& index : UniqueIndexes(*impl_->state, impl_->Explicit(), relation)) {
    std::vector<int> found;
    for (const std::string& name : index) {
      const int at = find(name);
      if (at < 0 || old[at].Null) break;
      found.push_back(at);
    }
    // An early break leaves the list shorter than the index, which marks it as unusable.
    if (found.size() == index.size()) {
      locate = std::move(found);
      break;
    }
  }
  if (locate.empty()) {
    // Comparing find's answer with i keeps a column selected twice from being tested twice.
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].relation == relation && !columns[i].origin.empty() &&
          find(columns[i].origin) == int(i) && ComparesExactly(columns[i].type))
        locate.push_back(static_cast<int>(i));
  }
  if (locate.empty())
    throw Error(
        impl_->Name(), "",
        "table " + relation + " has no primary key and no column to find the row by: it cannot be written");
  std::string where;
  std::vector<TFDValue> oldValues;
  std::vector<std::string> oldLabels;
  for (int at : locate) {
    const std::string name = QuoteName(columns[at].origin);
    // IS NULL has no marker, so no value or label may be added for it.
    if (old[at].Null) {
      where += (where.empty() ? "" : " AND ") + name + " IS NULL";
      continue;
    }
    where += (where.empty() ? "" : " AND ") + name + " = ?";
    oldValues.push_back(old[at]);
    oldLabels.push_back("column " + columns[at].origin);
  }

  // The search and the update must share one transaction, for the key found is relied on only
  // within it. Without an explicit transaction a local one serves both.
  fb::TransactionHandle local;
  fb::TransactionHandle* tra = impl_->Explicit();
  if (!tra) {
    local.Start(*impl_->state);
    tra = &local;
  }
  fb::ResultSet keys;
  // Two rows are enough to tell that the match is ambiguous, so the server need not return more.
  fb::RunOnce(*impl_->state, tra,
              "SELECT RDB$DB_KEY FROM " + QuoteName(relation) + " WHERE " + where + " ROWS 2", oldValues,
              &keys, oldLabels);
  if (keys.rows.empty()) return 0;
  if (keys.rows.size() > 1)
    throw DatabaseError(
        impl_->Name(), "",
        "several rows of " + relation +
            " hold the values of the row to update and the table has no key: none was written");
  TFDValue dbKey = keys.rows[0][0];
  dbKey.Type = TFieldType::ftBlob;  // bytes (CHARACTER SET OCTETS)
  // Added last, because its marker follows those of the SET list.
  values.push_back(dbKey);
  labels.push_back("RDB$DB_KEY");
  const int64_t changed = fb::RunOnce(
      *impl_->state, tra, "UPDATE " + QuoteName(relation) + " SET " + setList + " WHERE RDB$DB_KEY = ?",
      values, nullptr, labels);
  // Only the local transaction is ended here; an explicit one stays open for its owner to commit
  // or roll back, even if Post then throws.
  if (tra == &local) {
    if (changed != 1) {
      local.Rollback();
    } else {
      local.Commit(*impl_->state);
    }
  }
  return changed;
}

}  // namespace kova
