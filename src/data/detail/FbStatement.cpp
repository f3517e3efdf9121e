// Prepared statements: prepare, run with parameters, read rows.
#include "data/detail/FbMessage.h"
#include "platform/Error.h"

namespace kova::fb {

using namespace Firebird;

PreparedStatement::PreparedStatement(AttachmentState& state, ITransaction* tra, const std::string& sql)
    : state_(state), generation_(state.generation) {
  Status st;
  IAttachment* att = state.Require();
  stmt_ = att->prepare(&st, tra, 0, sql.c_str(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
  if (st.Failed()) stmt_ = nullptr;
  st.Check(state.defName);
}

PreparedStatement::~PreparedStatement() {
  if (!stmt_) return;
  Status st;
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

int64_t PreparedStatement::Execute(ITransaction* tra, const std::vector<TFDValue>& params,
                                   ResultSet* result) {
  if (!Current()) throw DatabaseError(state_.defName, "", "the statement's connection has been closed");
  Status st;
  InputMessage input(state_, tra, stmt_, params);
  Ref<IMessageMetadata> outMeta(stmt_->getOutputMetadata(&st));
  st.Check(state_.defName);
  const unsigned outCount = outMeta->getCount(&st);
  std::vector<Layout> layouts;
  for (unsigned i = 0; i < outCount; ++i) layouts.push_back(ColumnLayout(st, outMeta.get(), i));
  std::vector<unsigned char> row(outCount ? outMeta->getMessageLength(&st) : 0);
  if (result) {
    result->columns = DescribeColumns(st, outMeta.get());
    result->rows.clear();
  }
  st.Check(state_.defName);
  auto keepRow = [&] {
    if (!result) return;
    std::vector<TFDValue> values;
    values.reserve(outCount);
    for (const Layout& l : layouts) values.push_back(DecodeValue(state_, tra, l, row.data()));
    result->rows.push_back(std::move(values));
  };

  if (HasCursor()) {
    IResultSet* cursor = stmt_->openCursor(&st, tra, input.Metadata(), input.Buffer(), outMeta.get(), 0);
    if (st.Failed()) cursor = nullptr;
    st.Check(state_.defName);
    try {
      while (cursor->fetchNext(&st, row.data()) == IStatus::RESULT_OK) keepRow();
      st.Check(state_.defName);
      cursor->close(&st);
      if (st.Failed()) cursor->release();
      cursor = nullptr;
      st.Check(state_.defName);
    } catch (...) {
      if (cursor) cursor->release();
      throw;
    }
    return 0;
  }
  stmt_->execute(&st, tra, input.Metadata(), input.Buffer(), outCount ? outMeta.get() : nullptr,
                 outCount ? row.data() : nullptr);
  st.Check(state_.defName);
  if (outCount) keepRow();
  const int64_t changed = static_cast<int64_t>(stmt_->getAffectedRecords(&st));
  return st.Failed() ? 0 : changed;
}

}  // namespace kova::fb
