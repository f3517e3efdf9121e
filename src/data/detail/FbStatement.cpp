// Prepared statements: prepare, run with parameters, read rows.
#include "data/detail/FbMessage.h"
#include "platform/CodePage.h"
#include "platform/Error.h"

namespace kova::fb {

using namespace Firebird;

namespace {

// "TABLE.COLUMN" for a table column, the alias for an expression.
std::string ColumnLabel(const TFDQuery::Column& c) {
  return c.relation.empty() || c.origin.empty() ? c.name : c.relation + "." + c.origin;
}

// The message of a row that the server could not transliterate into the
// code page. The server does not say which value failed: the text columns
// whose declared character set needed the transliteration (any but NONE,
// OCTETS and the connection's; expressions too) are named.
std::string UntranslatableColumnsMessage(AttachmentState& state, ITransaction* tra,
                                         const std::vector<TFDQuery::Column>& columns,
                                         const std::string& serverMessage) {
  std::string names;
  size_t named = 0;
  for (const TFDQuery::Column& c : columns) {
    if (c.type != TFieldType::ftString && c.type != TFieldType::ftMemo) continue;
    // Assumed until the catalogue says otherwise, so expressions, columns without a catalogue row
    // and failed lookups are all named.
    bool translated = true;
    if (!c.relation.empty() && !c.origin.empty()) {
      try {
        TFDValue relation, field;
        relation.Type = field.Type = TFieldType::ftString;
        relation.Null = field.Null = false;
        relation.Text = c.relation;
        field.Text = c.origin;
        // Looks up the column's declared character set in the system tables, inside the caller's
        // transaction. The lookup has its own Status, so the error being reported is not
        // overwritten.
        PreparedStatement lookup(state, tra,
                                 "SELECT F.RDB$CHARACTER_SET_ID FROM RDB$RELATION_FIELDS RF "
                                 "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                 "WHERE RF.RDB$RELATION_NAME = ? AND RF.RDB$FIELD_NAME = ?");
        ResultSet declared;
        lookup.Execute(tra, {relation, field}, &declared);
        if (!declared.rows.empty() && !declared.rows[0][0].Null) {
          const auto id = static_cast<unsigned>(declared.rows[0][0].Int);
          translated = id != kCharsetNone && id != kCharsetOctets && id != state.charset.id;
        }
      } catch (const std::exception&) {
        // Named anyway: the message is about this row.
      }
    }
    if (!translated) continue;
    names += (names.empty() ? "" : ", ") + ColumnLabel(c);
    ++named;
  }
  // With no column to suspect, the server's own text is the best message left.
  if (named == 0) return serverMessage;
  return OutsideCodePageMessage(named == 1 ? "column " + names : "one of the columns " + names) + " (" +
         serverMessage + ")";
}

}  // namespace

PreparedStatement::PreparedStatement(AttachmentState& state, ITransaction* tra, const std::string& sql)
    : state_(state), generation_(state.generation) {
  Status st;
  IAttachment* att = state.Require();
  // The SQL text itself must be in the connection's character set, so a literal or name outside
  // the code page is refused before the server sees it.
  const std::string text = ToClientText(sql, state.defName, "the statement");
  // Length 0 tells the library that the text ends at its zero byte. The metadata is fetched along
  // with the statement because Execute needs it.
  stmt_ = att->prepare(&st, tra, 0, text.c_str(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
  if (st.Failed()) stmt_ = nullptr;
  st.Check(state.defName);
}

PreparedStatement::~PreparedStatement() {
  if (!stmt_) return;
  Status st;
  // Only a statement of the current attachment can be freed on the server. For a stale one, or
  // when free() fails, just the local reference is dropped.
  if (Current()) {
    stmt_->free(&st);  // releases the interface on success
    if (!st.Failed()) return;
  }
  stmt_->release();
}

bool PreparedStatement::HasCursor() const {
  Status st;
  return (stmt_->getFlags(&st) & IStatement::FLAG_HAS_CURSOR) != 0;
}

unsigned PreparedStatement::InputCount() const {
  Status st;
  Ref<IMessageMetadata> meta(stmt_->getInputMetadata(&st));
  st.Check(state_.defName);
  return meta->getCount(&st);
}

// Builds the input message, lays out one row buffer, then takes one of two paths: a cursor read to
// its end, or a single execution with at most one output row. If reading fails midway, `result`
// keeps the rows read so far but its columns are not set.
int64_t PreparedStatement::Execute(ITransaction* tra, const std::vector<TFDValue>& params, ResultSet* result,
                                   const std::vector<std::string>& labels) {
  if (!Current()) throw DatabaseError(state_.defName, "", "the statement's connection has been closed");
  Status st;
  InputMessage input(state_, tra, stmt_, params, labels);
  Ref<IMessageMetadata> outMeta(stmt_->getOutputMetadata(&st));
  st.Check(state_.defName);
  const unsigned outCount = outMeta->getCount(&st);
  std::vector<Layout> layouts;
  for (unsigned i = 0; i < outCount; ++i) layouts.push_back(ColumnLayout(st, outMeta.get(), i));
  std::vector<unsigned char> row(outCount ? outMeta->getMessageLength(&st) : 0);
  std::vector<TFDQuery::Column> columns = DescribeColumns(st, outMeta.get(), state_.charset);
  std::vector<std::string> columnLabels;  // for error messages
  for (const TFDQuery::Column& c : columns) columnLabels.push_back("column " + ColumnLabel(c));
  if (result) result->rows.clear();
  st.Check(state_.defName);
  // Decodes the shared row buffer, so it must run before the next fetch overwrites it. Without a
  // `result` rows are still fetched, but no value is decoded and no blob is read.
  auto keepRow = [&] {
    if (!result) return;
    std::vector<TFDValue> values;
    values.reserve(outCount);
    for (unsigned i = 0; i < outCount; ++i)
      values.push_back(DecodeValue(state_, tra, layouts[i], row.data(), columnLabels[i]));
    result->rows.push_back(std::move(values));
  };
  auto untranslatable = [&] {
    return DatabaseError(state_.defName, "",
                         UntranslatableColumnsMessage(state_, tra, columns, st.Message()));
  };

  if (HasCursor()) {
    IResultSet* cursor = stmt_->openCursor(&st, tra, input.Metadata(), input.Buffer(), outMeta.get(), 0);
    if (st.Failed()) cursor = nullptr;
    st.Check(state_.defName);
    try {
      while (cursor->fetchNext(&st, row.data()) == IStatus::RESULT_OK) keepRow();
      if (st.Failed() && st.Holds(isc_transliteration_failed)) {
        // The cursor is given up before the lookups that build the message, and set to null so
        // that the handler below does not release it a second time.
        cursor->release();
        cursor = nullptr;
        throw untranslatable();
      }
      st.Check(state_.defName);
      // As with blobs, a successful close releases the cursor. The pointer is cleared before the
      // check, which may throw into the handler.
      cursor->close(&st);
      if (st.Failed()) cursor->release();
      cursor = nullptr;
      st.Check(state_.defName);
    } catch (...) {
      // Reached with an open cursor when a fetch fails or when keepRow throws, for instance on a
      // text that the code page cannot hold.
      if (cursor) cursor->release();
      throw;
    }
    if (result) result->columns = std::move(columns);
    // A statement with a cursor reports no changed rows, however many it returned.
    return 0;
  }
  // A statement without output columns must get null for both output arguments.
  stmt_->execute(&st, tra, input.Metadata(), input.Buffer(), outCount ? outMeta.get() : nullptr,
                 outCount ? row.data() : nullptr);
  if (st.Failed() && outCount && st.Holds(isc_transliteration_failed)) throw untranslatable();
  st.Check(state_.defName);
  if (result) result->columns = columns;
  if (outCount) keepRow();
  const int64_t changed = static_cast<int64_t>(stmt_->getAffectedRecords(&st));
  // The statement has already run by now, so a failure to get the count gives 0 instead of an
  // error that would suggest it did not.
  return st.Failed() ? 0 : changed;
}

}  // namespace kova::fb
