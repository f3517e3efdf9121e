// Messages of statements: parameters sent with the types of our values (the
// server converts them to the columns' types), rows read with their native
// types.
#include "data/detail/FbMessage.h"

#include <cstring>

#include "platform/Error.h"
#include "platform/TextTrim.h"

namespace kova::fb {

using namespace Firebird;

namespace {

// Longer texts than this go to the server as blobs.
constexpr size_t kMaxVarchar = 32765;

// Copies instead of casting the pointer, because a value in a message buffer is raw bytes and a
// cast could break alignment and aliasing rules.
template <typename T>
T Load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void Store(unsigned char* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// A part that is absent keeps its default: without a date the day is 1899-12-30, day zero of
// TDateTime, so a TIME of 06:00 becomes 0.25. Without a time the value is midnight.
TDateTime DecodeTimestamp(ISC_DATE date, ISC_TIME time, bool hasDate, bool hasTime) {
  DateTimeParts parts;
  parts.year = 1899, parts.month = 12, parts.day = 30;
  if (hasDate) {
    unsigned y = 0, m = 0, d = 0;
    Util()->decodeDate(date, &y, &m, &d);
    parts.year = static_cast<int>(y), parts.month = static_cast<int>(m), parts.day = static_cast<int>(d);
  }
  if (hasTime) {
    unsigned h = 0, n = 0, s = 0, fractions = 0;
    Util()->decodeTime(time, &h, &n, &s, &fractions);
    parts.hour = static_cast<int>(h), parts.minute = static_cast<int>(n), parts.second = static_cast<int>(s);
    // The client library counts in ten-thousandths of a second, so 1239 becomes 123 milliseconds
    // and the last digit is cut, not rounded.
    parts.millisecond = static_cast<int>(fractions / 10);
  }
  return EncodeDateTime(parts);
}

// Reverse of DecodeTimestamp for a full timestamp; 123 milliseconds go out as 1230
// ten-thousandths.
ISC_TIMESTAMP EncodeTimestamp(TDateTime value) {
  DateTimeParts parts = DecodeDateTime(value);
  ISC_TIMESTAMP ts;
  ts.timestamp_date = Util()->encodeDate(parts.year, parts.month, parts.day);
  ts.timestamp_time = Util()->encodeTime(parts.hour, parts.minute, parts.second, parts.millisecond * 10);
  return ts;
}

// Reads a blob to its end and returns its bytes unconverted; DecodeValue converts those of text
// blobs afterwards. The attachment must be open, since it is used here without Require().
std::string ReadBlob(AttachmentState& state, ITransaction* tra, ISC_QUAD id) {
  Status st;
  IBlob* blob = state.attachment->openBlob(&st, tra, &id, 0, nullptr);
  st.Check(state.defName);
  std::string data;
  std::vector<char> segment(65535);
  for (;;) {
    unsigned got = 0;
    int rc = blob->getSegment(&st, static_cast<unsigned>(segment.size()), segment.data(), &got);
    // RESULT_SEGMENT means that the segment was longer than the buffer: the part received is kept
    // and the next call brings the rest. Any other result ends the loop, and the status then tells
    // the end of the blob from an error.
    if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT) {
      data.append(segment.data(), got);
      continue;
    }
    break;
  }
  if (st.Failed()) {
    std::string message = st.Message();
    blob->release();
    throw DatabaseError(state.defName, "", message);
  }
  // A successful close also releases the interface, so release() is called only after a failed
  // one. That failure is not reported, because the data has been read completely by then.
  blob->close(&st);
  if (st.Failed()) blob->release();
  return data;
}

// Creates a blob inside `tra` and returns its id for use as a parameter value. Data goes in pieces
// that fit the segment length limit: 70000 bytes are sent as 32768, 32768 and 4464. Empty data
// gives a blob with no segments.
ISC_QUAD WriteBlob(AttachmentState& state, ITransaction* tra, const std::string& data) {
  Status st;
  ISC_QUAD id{};
  IBlob* blob = state.attachment->createBlob(&st, tra, &id, 0, nullptr);
  st.Check(state.defName);
  for (size_t pos = 0; pos < data.size() && !st.Failed(); pos += 32768) {
    const size_t n = std::min<size_t>(32768, data.size() - pos);
    blob->putSegment(&st, static_cast<unsigned>(n), data.data() + pos);
  }
  // The blob is closed only when each segment was written. After a failure in either step the
  // interface is still held, so it is released before the throw, with the message taken first.
  if (!st.Failed()) blob->close(&st);
  if (st.Failed()) {
    std::string message = st.Message();
    blob->release();
    throw DatabaseError(state.defName, "", message);
  }
  return id;
}

// A negative scale marks NUMERIC and DECIMAL columns, which the server stores as scaled integers:
// NUMERIC(9,2) arrives as SQL_LONG with scale -2 and becomes ftBCD. Blobs of subtype 1 are text,
// other subtypes are bytes.
TFieldType ColumnType(unsigned sqlType, int subType, int scale) {
  switch (sqlType) {
    case SQL_TEXT:
    case SQL_VARYING:
      return TFieldType::ftString;
    case SQL_SHORT:
      return scale < 0 ? TFieldType::ftBCD : TFieldType::ftSmallint;
    case SQL_LONG:
      return scale < 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SQL_INT64:
      return scale < 0 ? TFieldType::ftBCD : TFieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return TFieldType::ftFloat;
    case SQL_TYPE_DATE:
      return TFieldType::ftDate;
    case SQL_TYPE_TIME:
      return TFieldType::ftTime;
    case SQL_TIMESTAMP:
      return TFieldType::ftTimeStamp;
    case SQL_BLOB:
      return subType == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
    case SQL_BOOLEAN:
      return TFieldType::ftBoolean;
    default:
      return TFieldType::ftUnknown;
  }
}

}  // namespace

Layout ColumnLayout(Status& st, IMessageMetadata* meta, unsigned i) {
  Layout l{};
  // The lowest bit of an SQL type only says that the column may be null. It is cleared so that the
  // type can be compared with the SQL_ constants; nulls are found through nullOffset.
  l.type = meta->getType(&st, i) & ~1u;
  l.length = meta->getLength(&st, i);
  l.charset = meta->getCharSet(&st, i);
  l.offset = meta->getOffset(&st, i);
  l.nullOffset = meta->getNullOffset(&st, i);
  l.subType = meta->getSubType(&st, i);
  l.scale = meta->getScale(&st, i);
  return l;
}

TFDValue DecodeValue(AttachmentState& state, ITransaction* tra, const Layout& l, const unsigned char* buf,
                     const std::string& what) {
  TFDValue v;
  v.Type = ColumnType(l.type, l.subType, l.scale);
  // The null indicator is a separate short in the buffer. For a null the data area means nothing,
  // so it is not read and only Type and Null are set.
  v.Null = Load<short>(buf + l.nullOffset) != 0;
  if (v.Null) return v;
  const unsigned char* p = buf + l.offset;
  switch (l.type) {
    case SQL_TEXT:
      v.Text.assign(reinterpret_cast<const char*>(p), l.length);
      // CHAR values come padded with blanks; they are read trimmed.
      if (l.charset != kCharsetOctets) v.Text.erase(v.Text.find_last_not_of(kSpaces) + 1);
      break;
    case SQL_VARYING:
      // A VARCHAR is a two-byte length followed by the text; l.length is the declared maximum, not
      // the length of this value.
      v.Text.assign(reinterpret_cast<const char*>(p + 2), Load<uint16_t>(p));
      break;
    case SQL_SHORT:
      v.Int = Load<int16_t>(p);
      break;
    case SQL_LONG:
      v.Int = Load<int32_t>(p);
      break;
    case SQL_INT64:
      v.Int = Load<int64_t>(p);
      break;
    case SQL_FLOAT:
      v.Float = Load<float>(p);
      v.Single = true;
      break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      v.Float = Load<double>(p);
      break;
    case SQL_TYPE_DATE:
      v.Float = DecodeTimestamp(Load<ISC_DATE>(p), 0, true, false);
      break;
    case SQL_TYPE_TIME:
      v.Float = DecodeTimestamp(0, Load<ISC_TIME>(p), false, true);
      break;
    case SQL_TIMESTAMP: {
      auto ts = Load<ISC_TIMESTAMP>(p);
      v.Float = DecodeTimestamp(ts.timestamp_date, ts.timestamp_time, true, true);
      break;
    }
    case SQL_BLOB:
      v.Text = ReadBlob(state, tra, Load<ISC_QUAD>(p));
      break;
    case SQL_BOOLEAN:
      v.Int = *p ? 1 : 0;
      break;
    default:
      throw DatabaseError(state.defName, "", "column type " + std::to_string(l.type) + " is not supported");
  }
  // Int holds the unscaled digits, so 12.34 in a NUMERIC(9,2) column is Int 1234 with Scale -2.
  if (v.Type == TFieldType::ftBCD) v.Scale = l.scale;
  // Conversion comes last, so CHAR, VARCHAR and text blobs share one path. It needs the bytes as
  // the server sent them, with the column's character set.
  if (IsTextType(v.Type)) v.Text = FromClientText(v.Text, l.charset, state.charset.id, state.defName, what);
  return v;
}

std::vector<TFDQuery::Column> DescribeColumns(Status& st, IMessageMetadata* meta,
                                              const ClientCharset& client) {
  std::vector<TFDQuery::Column> columns;
  const unsigned count = meta->getCount(&st);
  for (unsigned i = 0; i < count; ++i) {
    Layout l = ColumnLayout(st, meta, i);
    TFDQuery::Column c;
    c.name = LooseFromClient(meta->getAlias(&st, i));
    c.origin = LooseFromClient(meta->getField(&st, i));
    c.relation = LooseFromClient(meta->getRelation(&st, i));
    c.type = ColumnType(l.type, l.subType, l.scale);
    c.scale = c.type == TFieldType::ftBCD ? l.scale : 0;
    // The length is in bytes. For strings in a multi-byte character set it is divided below to
    // give characters: VARCHAR(20) in UTF8 reports 80 and gets size 20.
    c.size = static_cast<int>(l.length);
    if (c.type == TFieldType::ftString) {
      if (l.charset == kCharsetUtf8)
        c.size /= 4;
      else if (l.charset == kCharsetUnicodeFss)
        c.size /= 3;
      else if (l.charset == client.id && client.bytesPerCharacter > 1)
        c.size /= static_cast<int>(client.bytesPerCharacter);
    }
    if (c.name.empty()) c.name = c.origin;
    columns.push_back(std::move(c));
  }
  return columns;
}

// Works in passes: convert the texts, describe each value to the builder, then fill a buffer laid
// out by the finished metadata. The order matters because lengths depend on the converted texts,
// and offsets exist only once the metadata is built.
InputMessage::InputMessage(AttachmentState& state, ITransaction* tra, IStatement* stmt,
                           const std::vector<TFDValue>& params, const std::vector<std::string>& labels) {
  Status st;
  Ref<IMessageMetadata> declared(stmt->getInputMetadata(&st));
  st.Check(state.defName);
  const unsigned count = declared->getCount(&st);
  // Checked before the loops, which index `params` by the statement's own count.
  if (count != params.size())
    throw Error(state.defName, "",
                "the statement has " + std::to_string(count) + " parameters, " +
                    std::to_string(params.size()) + " given");
  // Without parameters meta_ stays null and the buffer empty, so Metadata() and Buffer() both
  // return null.
  if (count == 0) return;
  // The builder starts from the statement's declared types, which is why parameters that are null
  // can simply be skipped below.
  Ref<IMetadataBuilder> builder(declared->getBuilder(&st));
  st.Check(state.defName);
  std::vector<ISC_QUAD> blobs(count);
  // Texts in the attachment's character set; bytes (blobs, and texts given
  // for a parameter of CHARACTER SET OCTETS) as they are.
  std::vector<std::string> texts(count);
  std::vector<bool> bytes(count);
  // All texts are converted before the first blob is written, so a character outside the code page
  // throws without leaving a blob behind in the transaction.
  for (unsigned i = 0; i < count; ++i) {
    const TFDValue& v = params[i];
    if (v.Null || !(IsTextType(v.Type) || v.Type == TFieldType::ftBlob)) continue;
    bytes[i] = v.Type == TFieldType::ftBlob || declared->getCharSet(&st, i) == kCharsetOctets;
    texts[i] = bytes[i] ? v.Text
                        : ToClientText(v.Text, state.defName,
                                       i < labels.size() ? labels[i] : "parameter " + std::to_string(i + 1));
  }
  for (unsigned i = 0; i < count; ++i) {
    const TFDValue& v = params[i];
    if (v.Null) continue;
    switch (v.Type) {
      case TFieldType::ftString:
      case TFieldType::ftMemo:
      case TFieldType::ftBlob: {
        const unsigned charset = bytes[i] ? kCharsetOctets : state.charset.id;
        // The size that counts is that of the converted bytes, not of the UTF-8 text: 32765 bytes
        // still go as a VARCHAR, 32766 as a blob.
        if (texts[i].size() > kMaxVarchar) {
          blobs[i] = WriteBlob(state, tra, texts[i]);
          builder->setType(&st, i, SQL_BLOB);
          builder->setSubType(&st, i, bytes[i] ? 0 : 1);
          builder->setLength(&st, i, sizeof(ISC_QUAD));
        } else {
          builder->setType(&st, i, SQL_VARYING);
          builder->setSubType(&st, i, 0);
          // An empty text is declared with length 1, and the length prefix written later still
          // says 0, so the server receives an empty string.
          builder->setLength(&st, i, static_cast<unsigned>(std::max<size_t>(texts[i].size(), 1)));
        }
        builder->setCharSet(&st, i, charset);
        builder->setScale(&st, i, 0);
        break;
      }
      case TFieldType::ftBoolean:
        builder->setType(&st, i, SQL_BOOLEAN);
        builder->setLength(&st, i, 1);
        builder->setScale(&st, i, 0);
        break;
      case TFieldType::ftFloat:
        builder->setType(&st, i, SQL_DOUBLE);
        builder->setLength(&st, i, sizeof(double));
        builder->setScale(&st, i, 0);
        break;
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftTimeStamp:
        // Dates and times travel as full timestamps too, and the server converts them to the
        // parameter's type.
        builder->setType(&st, i, SQL_TIMESTAMP);
        builder->setLength(&st, i, sizeof(ISC_TIMESTAMP));
        builder->setScale(&st, i, 0);
        break;
      default:  // integers and BCD
        builder->setType(&st, i, SQL_INT64);
        builder->setLength(&st, i, sizeof(int64_t));
        // The scale goes with the unscaled integer: Int 1234 with Scale -2 is read by the server
        // as 12.34.
        builder->setScale(&st, i, v.Type == TFieldType::ftBCD ? v.Scale : 0);
        break;
    }
  }
  st.Check(state.defName);
  meta_.Reset(builder->getMetadata(&st));
  st.Check(state.defName);
  buffer_.assign(meta_->getMessageLength(&st), 0);
  for (unsigned i = 0; i < count; ++i) {
    // Offsets must come from the built metadata, since the changed types and lengths move the
    // fields away from their declared places.
    Layout l = ColumnLayout(st, meta_.get(), i);
    const TFDValue& v = params[i];
    // The indicator is -1 for null and 0 for a value. A null's data area keeps the zeros of the
    // fresh buffer.
    Store<short>(&buffer_[l.nullOffset], v.Null ? -1 : 0);
    if (v.Null) continue;
    unsigned char* p = &buffer_[l.offset];
    // Switches on the type given to the builder, not on the value's own: a long text must store
    // its blob id here, a short one its bytes.
    switch (l.type) {
      case SQL_VARYING:
        Store<uint16_t>(p, static_cast<uint16_t>(texts[i].size()));
        std::memcpy(p + 2, texts[i].data(), texts[i].size());
        break;
      case SQL_BLOB:
        Store<ISC_QUAD>(p, blobs[i]);
        break;
      case SQL_BOOLEAN:
        *p = v.Int ? FB_TRUE : FB_FALSE;
        break;
      case SQL_DOUBLE:
        Store<double>(p, v.Float);
        break;
      case SQL_TIMESTAMP:
        Store<ISC_TIMESTAMP>(p, EncodeTimestamp(v.Float));
        break;
      default:
        Store<int64_t>(p, v.Int);
        break;
    }
  }
  st.Check(state.defName);
}

}  // namespace kova::fb
