// Fields and parameters: the Delphi-style conversions of values.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "data/FDQuery.h"
#include "data/detail/FbApi.h"
#include "platform/Error.h"
#include "platform/TextTrim.h"

namespace kova {

// ftBCD is left out: its Int holds an unscaled number that means nothing without Scale.
bool IsIntegerType(TFieldType type) {
  return type == TFieldType::ftSmallint || type == TFieldType::ftInteger || type == TFieldType::ftLargeint;
}

bool IsNumericType(TFieldType type) {
  return IsIntegerType(type) || type == TFieldType::ftFloat || type == TFieldType::ftBCD;
}

bool IsTextType(TFieldType type) { return type == TFieldType::ftString || type == TFieldType::ftMemo; }

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
      return "ftString";
    case TFieldType::ftSmallint:
      return "ftSmallint";
    case TFieldType::ftInteger:
      return "ftInteger";
    case TFieldType::ftLargeint:
      return "ftLargeint";
    case TFieldType::ftFloat:
      return "ftFloat";
    case TFieldType::ftBCD:
      return "ftBCD";
    case TFieldType::ftDate:
      return "ftDate";
    case TFieldType::ftTime:
      return "ftTime";
    case TFieldType::ftTimeStamp:
      return "ftTimeStamp";
    case TFieldType::ftMemo:
      return "ftMemo";
    case TFieldType::ftBlob:
      return "ftBlob";
    case TFieldType::ftBoolean:
      return "ftBoolean";
    default:
      return "ftUnknown";
  }
}

namespace {

// Values of these kinds are held in Float, like those of ftFloat, so the numeric conversions treat
// both alike.
bool IsDateKind(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftTimeStamp;
}

// Places the decimal point by text, so no digit is lost to floating point. The scale must be zero
// or negative: 5 with scale -2 is padded to "005" and becomes "0.05"; -1234 with scale -2 becomes
// "-12.34".
std::string BcdText(int64_t unscaled, int scale) {
  const bool negative = unscaled < 0;
  // Digits of the magnitude (unsigned avoids the overflow of -INT64_MIN).
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(unscaled) : static_cast<uint64_t>(unscaled);
  std::string digits = std::to_string(magnitude);
  const size_t decimals = static_cast<size_t>(-scale);
  if (decimals > 0) {
    // Pads to one digit more than the decimals, so that a zero always stands before the point.
    if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
    digits.insert(digits.size() - decimals, ".");
  }
  return negative ? "-" + digits : digits;
}

// Goes through a double, so large or fractional amounts may be rounded; BcdText is the exact form.
double BcdValue(const TFDValue& v) { return static_cast<double>(v.Int) * std::pow(10.0, v.Scale); }

// Gives the shortest text that reads back as the same number. A single is formatted as a float:
// widened to double first, 0.1 would show as 0.10000000149011612.
std::string FloatText(const TFDValue& v) {
  char buffer[64];
  auto r = v.Single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v.Float))
                    : std::to_chars(buffer, buffer + sizeof buffer, v.Float);
  return std::string(buffer, r.ptr);
}

// The whole trimmed text must be a number within 64 bits: " 42 " gives 42, while "", "12x", "+5"
// and an overflowing number throw. The message quotes the text as received, spaces included.
int64_t ParseInteger(const std::string& text) {
  const std::string t = Trim(text, kSpacesTabs);
  int64_t value = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw Error("'" + text + "' is not a valid integer value");
  return value;
}

// "3,14" reads as 3.14. Thousands separators are not understood: "1.234,5" becomes "1.234.5",
// parsing stops at the second point and the text is refused.
double ParseFloat(const std::string& text) {
  std::string t = Trim(text, kSpacesTabs);
  for (char& c : t)
    if (c == ',') c = '.';  // the French decimal comma is accepted too
  double value = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw Error("'" + text + "' is not a valid floating point value");
  return value;
}

// Null and an empty text both give "", so a caller that must tell them apart asks IsNull.
std::string ValueText(const TFDValue& v) {
  if (v.Null) return {};
  switch (v.Type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
      return std::to_string(v.Int);
    case TFieldType::ftBCD:
      return BcdText(v.Int, v.Scale);
    case TFieldType::ftFloat:
      return FloatText(v);
    case TFieldType::ftBoolean:
      return v.Int ? "True" : "False";
    case TFieldType::ftDate:
      return FormatDateTime("dd/mm/yyyy", v.Float);
    case TFieldType::ftTime:
      return FormatDateTime("hh:nn:ss", v.Float);
    case TFieldType::ftTimeStamp:
      // Delphi's DateTimeToStr: the date alone at midnight.
      return FormatDateTime(v.Float == std::floor(v.Float) ? "dd/mm/yyyy" : "dd/mm/yyyy hh:nn:ss", v.Float);
    default:
      return v.Text;
  }
}

// Null reads as 0. Fractions round to the nearest integer, halves away from zero: 2.5 gives 3 and
// -2.5 gives -3. Text is parsed strictly and throws when it is not an integer.
int64_t ValueInteger(const TFDValue& v) {
  if (v.Null) return 0;
  if (IsIntegerType(v.Type) || v.Type == TFieldType::ftBoolean) return v.Int;
  if (v.Type == TFieldType::ftBCD) return std::llround(BcdValue(v));
  if (v.Type == TFieldType::ftFloat || IsDateKind(v.Type)) return std::llround(v.Float);
  return ParseInteger(v.Text);
}

// Null reads as 0 here too; date kinds return their day number unchanged, and text may use a
// decimal comma.
double ValueFloat(const TFDValue& v) {
  if (v.Null) return 0;
  if (IsIntegerType(v.Type) || v.Type == TFieldType::ftBoolean) return static_cast<double>(v.Int);
  if (v.Type == TFieldType::ftBCD) return BcdValue(v);
  if (v.Type == TFieldType::ftFloat || IsDateKind(v.Type)) return v.Float;
  return ParseFloat(v.Text);
}

// Starts from a fresh value so that no number, scale or type of the previous content survives.
void SetText(TFDValue& v, const std::string& text) {
  v = TFDValue{};
  v.Type = TFieldType::ftString;
  v.Null = false;
  v.Text = text;
}

void SetInteger(TFDValue& v, int64_t value) {
  v = TFDValue{};
  v.Type = TFieldType::ftLargeint;
  v.Null = false;
  v.Int = value;
}

void SetFloat(TFDValue& v, double value, TFieldType type) {
  v = TFDValue{};
  v.Type = type;
  v.Null = false;
  v.Float = value;
}

// Keeps the type across the reset, so a cleared value still tells what kind it was; a fresh
// TFDValue is relied on to be null.
void SetNull(TFDValue& v) {
  TFieldType type = v.Type;
  v = TFDValue{};
  v.Type = type;
}

}  // namespace

// A field holds just its query and column index, so it follows the cursor: after Next the same
// object reads the new row. Each access checks the index again.
const std::string& TFDField::FieldName() const { return query_->ColumnAt(index_).name; }
TFieldType TFDField::DataType() const { return query_->ColumnAt(index_).type; }
const std::string& TFDField::Origin() const { return query_->ColumnAt(index_).origin; }
const std::string& TFDField::RelationName() const { return query_->ColumnAt(index_).relation; }
int TFDField::Size() const { return query_->ColumnAt(index_).size; }
int TFDField::Scale() const { return query_->ColumnAt(index_).scale; }
// While the row is being edited this is the pending value, not the one fetched.
const TFDValue& TFDField::Value() const { return query_->CurrentValue(index_); }
bool TFDField::IsNull() const { return Value().Null; }
std::string TFDField::AsString() const { return ValueText(Value()); }
int64_t TFDField::AsLargeInt() const { return ValueInteger(Value()); }

// A value outside 32 bits throws instead of wrapping: 3000000000 is refused, and AsLargeInt is the
// way to read it.
int32_t TFDField::AsInteger() const {
  const int64_t value = ValueInteger(Value());
  if (value < INT32_MIN || value > INT32_MAX)
    throw Error("value " + std::to_string(value) + " of field " + FieldName() + " does not fit 32 bits");
  return static_cast<int32_t>(value);
}

double TFDField::AsFloat() const { return ValueFloat(Value()); }

// Text is refused here because ValueFloat would otherwise parse "12" as day 12; null still gives
// 0.
TDateTime TFDField::AsDateTime() const {
  const TFDValue& v = Value();
  if (!v.Null && IsTextType(v.Type)) throw Error("field " + FieldName() + " is not a date-time value");
  return ValueFloat(v);
}

// Goes through the integer conversion, so text must be a number: "1" is true, whereas "True"
// throws.
bool TFDField::AsBoolean() const { return ValueInteger(Value()) != 0; }

// These setters need Edit first: EditValue throws without it, and marks the column for Post. The
// value takes the setter's type, not the column's.
void TFDField::SetAsString(const std::string& value) { SetText(query_->EditValue(index_), value); }
void TFDField::SetAsInteger(int64_t value) { SetInteger(query_->EditValue(index_), value); }
void TFDField::SetAsFloat(double value) { SetFloat(query_->EditValue(index_), value, TFieldType::ftFloat); }
void TFDField::SetAsDateTime(TDateTime value) {
  SetFloat(query_->EditValue(index_), value, TFieldType::ftTimeStamp);
}
void TFDField::Clear() { SetNull(query_->EditValue(index_)); }

void TFDParam::SetAsString(const std::string& value) { SetText(value_, value); }
void TFDParam::SetAsInteger(int64_t value) { SetInteger(value_, value); }
void TFDParam::SetAsFloat(double value) { SetFloat(value_, value, TFieldType::ftFloat); }
void TFDParam::SetAsDateTime(TDateTime value) { SetFloat(value_, value, TFieldType::ftTimeStamp); }
// SetInteger resets the whole value and sets its own type, so the boolean type has to be assigned
// after it.
void TFDParam::SetAsBoolean(bool value) {
  SetInteger(value_, value ? 1 : 0);
  value_.Type = TFieldType::ftBoolean;
}
void TFDParam::Clear() { SetNull(value_); }

}  // namespace kova
