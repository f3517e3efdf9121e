// Private to src/data: the messages that carry a statement's parameters and
// rows between our values and the client library's buffers.
#pragma once

#include <vector>

#include "data/detail/FbApi.h"

namespace kova::fb {

// Where one column or parameter sits in a message buffer.
struct Layout {
  unsigned type, length, charset, offset, nullOffset;
  int subType, scale;
};

Layout ColumnLayout(Status& st, Firebird::IMessageMetadata* meta, unsigned i);
// The value of one column of a fetched row (blobs are read whole inside `tra`);
// text converted to UTF-8 (FbCharset.h), `what` naming the column in errors
// ("column T.C").
TFDValue DecodeValue(AttachmentState& state, Firebird::ITransaction* tra, const Layout& l,
                     const unsigned char* buf, const std::string& what);
// Names, tables, kinds and sizes of a statement's output columns.
std::vector<TFDQuery::Column> DescribeColumns(Status& st, Firebird::IMessageMetadata* meta,
                                              const ClientCharset& client);

// Builds the message that carries `params`: each parameter's type follows its
// value, NULLs keep the statement's own type; texts go in the attachment's
// character set, those longer than a VARCHAR as blobs made inside `tra`.
// Throws DatabaseError, or kova::Error when the number of values differs from
// the statement's parameters or a text holds a character the code page cannot
// hold (named by `labels`, else by its number).
class InputMessage {
 public:
  InputMessage(AttachmentState& state, Firebird::ITransaction* tra, Firebird::IStatement* stmt,
               const std::vector<TFDValue>& params, const std::vector<std::string>& labels);
  Firebird::IMessageMetadata* Metadata() const { return meta_.get(); }
  void* Buffer() { return buffer_.empty() ? nullptr : buffer_.data(); }

 private:
  Ref<Firebird::IMessageMetadata> meta_;
  std::vector<unsigned char> buffer_;
};

}  // namespace kova::fb
