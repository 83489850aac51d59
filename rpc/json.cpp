/*
 * Turns JSON text into values and values into JSON text. Decoding first runs the whole text
 * through nlohmann's SAX parser only to check it; the scanners then cut the original text into
 * views of raw values, which the ReadValue functions convert when a field asks for them. Those
 * views point into the caller's text, so it has to stay alive while they are in use. JsonWriter
 * works the other way, appending to one string while a stack of flags decides where commas go.
 * ReadEvents is a separate path that passes nlohmann's callbacks straight to the caller without
 * cutting the text.
 */
#include "rpc/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace lumitrove::rpc {
namespace {

using base::Ok;
using base::Result;
using base::Status;

constexpr std::string_view kWhitespace = " \t\r\n";

std::string_view Trim(std::string_view text) { return base::TrimAscii(text, kWhitespace); }

size_t SkipWhitespace(std::string_view text, size_t pos) {
  while (pos < text.size() && kWhitespace.find(text[pos]) != std::string_view::npos) ++pos;
  return pos;
}

// The scanners below walk text that has already been checked to be well-formed JSON; they still
// stay inside the text and report npos if it is not.

// pos is at the opening quote; returns the position just past the closing quote.
size_t StringEnd(std::string_view text, size_t pos) {
  for (++pos; pos < text.size(); ++pos) {
    // The byte after a backslash is skipped unseen, so \" does not end the string. In "a\\" the
    // second backslash is the skipped one, and the quote after it closes the string.
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return std::string_view::npos;
}

// pos is at the first byte of a value; returns the position just past it.
size_t ValueEnd(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::string_view::npos;
  char first = text[pos];
  if (first == '"') return StringEnd(text, pos);
  if (first != '{' && first != '[') {
    // Numbers, true, false and null have no closing mark, so they run up to the next delimiter or
    // the end of the text: at position 0 of 12,3 the result is 2.
    while (pos < text.size() &&
           std::string_view(",}] \t\r\n").find(text[pos]) == std::string_view::npos) {
      ++pos;
    }
    return pos;
  }
  // One counter serves both bracket kinds, which is enough because checked text pairs them
  // correctly. For [1,{"a":"]"}],2 it goes 1, 2, 1, 0 and the result is 13, just past the outer
  // bracket.
  size_t depth = 0;
  while (pos < text.size()) {
    char c = text[pos];
    // Strings are jumped over whole, since a bracket inside one must not change the depth.
    if (c == '"') {
      pos = StringEnd(text, pos);
      if (pos == std::string_view::npos) return pos;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return pos + 1;
    }
    ++pos;
  }
  return std::string_view::npos;
}

base::Error Malformed() { return base::Error("malformed JSON"); }

// The raw values inside a list or object (for an object: key, value, key, value, ...).
Result<std::vector<std::string_view>> SplitContainer(std::string_view value, char open,
                                                     char close) {
  value = Trim(value);
  // The size test comes first because front() and back() need a non-empty view.
  if (value.size() < 2 || value.front() != open || value.back() != close) return Malformed();
  std::vector<std::string_view> parts;
  size_t pos = SkipWhitespace(value, 1);
  // Index of the closing bracket. A value that ends beyond it has swallowed the bracket, so the
  // container is malformed.
  const size_t end = value.size() - 1;
  bool object = open == '{';
  while (pos < end) {
    size_t stop = ValueEnd(value, pos);
    if (stop == std::string_view::npos || stop > end) return Malformed();
    parts.push_back(value.substr(pos, stop - pos));
    pos = SkipWhitespace(value, stop);
    // An odd count means the part just added is a key, so a colon must follow; otherwise a comma
    // or the closing bracket is due. In {"a":1} the key ends at 4, where the colon stands, and the
    // value ends at 6, which is end.
    if (object && parts.size() % 2 == 1) {
      if (pos >= end || value[pos] != ':') return Malformed();
    } else if (pos < end && value[pos] != ',') {
      return Malformed();
    }
    // Steps over the separator. After the last part pos is at end, so this moves it past end and
    // the loop stops.
    pos = SkipWhitespace(value, pos + 1);
  }
  if (object && parts.size() % 2 != 0) return Malformed();
  return parts;
}

std::string_view KindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "true or false";
    case JsonKind::kNumber:
      return "a number";
    case JsonKind::kString:
      return "a string";
    case JsonKind::kList:
      return "a list";
    case JsonKind::kObject:
      return "an object";
  }
  return "a value";
}

Status Expect(std::string_view value, JsonKind kind) {
  // Empty text has no kind, and an empty optional equals no JsonKind, so it is refused here.
  // Callers rely on this when they look at the first character afterwards.
  if (KindOf(value) == kind) return Ok();
  return base::Error("expected " + std::string(KindName(kind)));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    // Folds ASCII letters only; bytes of multi-byte UTF-8 characters have to match exactly.
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Checks that value is an integer literal (no fraction, no exponent) and gives it trimmed.
Status ReadIntegerText(std::string_view value, std::string_view& text) {
  text = Trim(value);
  if (auto status = Expect(text, JsonKind::kNumber); !status) return status;
  // Without this test from_chars would stop at the dot or the e, and 1.0 would be reported as out
  // of range instead of as not an integer.
  if (text.find_first_of(".eE") != std::string_view::npos)
    return base::Error("expected an integer");
  return Ok();
}

// Printable ASCII that the escaping rules leave as it stands.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7f is included and so is copied unchanged. Bytes from 0x80 up stay false, which sends them
  // to the UTF-8 check in AppendEscaped.
  for (int c = 0x20; c <= 0x7f; ++c) plain[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

void AppendEscaped(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    // Runs of plain bytes go in whole: long texts would otherwise cost a step per byte.
    size_t run = pos;
    while (run < text.size() && kPlain[static_cast<unsigned char>(text[run])]) ++run;
    if (run > pos) {
      out.append(text.substr(pos, run - pos));
      pos = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[pos]);
    const std::optional<base::Utf8Char> sequence = base::DecodeUtf8(text, pos);
    // Only the one bad byte is replaced and decoding resumes at the next, so a valid character
    // right after it is kept.
    if (!sequence) {
      out += "\xef\xbf\xbd";  // U+FFFD
      ++pos;
      continue;
    }
    const size_t length = sequence->length;
    // Has to come before the general multi-byte case, which would copy these two separators
    // unescaped.
    if (sequence->code_point == 0x2028 || sequence->code_point == 0x2029) {
      out += sequence->code_point == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (length > 1) {
      out.append(text.substr(pos, length));
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      // For '<' (0x3c) the first digit comes from 3. The second call gets the whole byte, so it
      // depends on HexDigitChar using just the low four bits.
      out += "\\u00";
      out.push_back(base::HexDigitChar(c >> 4));
      out.push_back(base::HexDigitChar(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
    pos += length;
  }
  out.push_back('"');
}

// The four digits of a \u escape; the text is well-formed, so they are digits.
uint32_t Hex4(std::string_view text, size_t pos) {
  // Each digit shifts the earlier ones up four bits: 20ac grows through 0x2, 0x20 and 0x20a to
  // 0x20ac. A negative digit value counts as 0, and a short text ends the loop early.
  uint32_t value = 0;
  for (size_t i = pos; i < pos + 4 && i < text.size(); ++i) {
    value = value << 4 | static_cast<uint32_t>(std::max(base::HexDigitValue(text[i]), 0));
  }
  return value;
}

// Decodes one JSON string literal (well-formed, with its quotes; the well-formedness check has
// already refused lone surrogates and invalid UTF-8).
std::string DecodeStringLiteral(std::string_view literal) {
  // Needs both quotes present: with fewer than two bytes the subtraction would wrap around.
  std::string_view inner = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t pos = 0; pos < inner.size(); ++pos) {
    // Everything up to the next escape goes in whole; a final lone backslash stays as it is.
    const size_t backslash = inner.find('\\', pos);
    if (backslash == std::string_view::npos || backslash + 1 >= inner.size()) {
      out.append(inner.substr(pos));
      break;
    }
    out.append(inner.substr(pos, backslash - pos));
    // pos is left on the escape letter, and the loop's own increment moves past it.
    pos = backslash + 1;
    char escape = inner[pos];
    switch (escape) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        uint32_t cp = Hex4(inner, pos + 1);
        pos += 4;
        if (cp >= 0xd800 && cp <= 0xdbff && pos + 6 < inner.size() &&
            inner.substr(pos + 1, 2) == "\\u") {
          uint32_t low = Hex4(inner, pos + 3);
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          pos += 6;
        }
        base::AppendUtf8(out, cp);
        break;
      }
      default:  // \" \\ \/
        out.push_back(escape);
    }
  }
  return out;
}

// Appends value (well-formed JSON) compacted and with its strings escaped by our rules; every
// other token is copied as it stands, so numbers keep their exact text.
void AppendCompacted(std::string& out, std::string_view value) {
  size_t pos = 0;
  while (pos < value.size()) {
    char c = value[pos];
    if (kWhitespace.find(c) != std::string_view::npos) {
      ++pos;
    } else if (c == '"') {
      size_t end = StringEnd(value, pos);
      if (end == std::string_view::npos) end = value.size();
      AppendEscaped(out, DecodeStringLiteral(value.substr(pos, end - pos)));
      pos = end;
    } else {
      out.push_back(c);
      ++pos;
    }
  }
}

// Parses without building anything and remembers where the text stopped being JSON.
struct WellFormedCheck {
  using json = nlohmann::json;
  // These callbacks must return true. A false would stop the parse without a call to parse_error,
  // failed_at would stay empty, and CheckWellFormed would accept the text.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failed_at = position;
    return false;
  }

  std::optional<std::size_t> failed_at;
};

// Hands nlohmann's parse on as JsonEvents.
class EventsAdapter {
 public:
  using json = nlohmann::json;
  // Keeps a reference, so events must outlive the adapter.
  explicit EventsAdapter(JsonEvents& events) : events_(events) {}

  bool null() { return events_.Null(); }
  bool boolean(bool value) { return events_.Bool(value); }
  bool number_integer(json::number_integer_t value) { return events_.Int(value); }
  bool number_unsigned(json::number_unsigned_t value) { return events_.Uint(value); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return events_.Double(value);
  }
  bool string(json::string_t& value) { return events_.String(value); }
  // JSON text holds no binary values.
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return events_.BeginObject(); }
  bool key(json::string_t& key) { return events_.Key(key); }
  bool end_object() { return events_.EndObject(); }
  bool start_array(std::size_t) { return events_.BeginList(); }
  bool end_array() { return events_.EndList(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failed = true;
    failed_at = position;
    return false;
  }

  // Tells a syntax error from an event that returned false; sax_parse returns false for both.
  bool failed = false;
  std::size_t failed_at = 0;

 private:
  JsonEvents& events_;
};

}  // namespace

Status ReadEvents(std::string_view text, JsonEvents& events) {
  // As in CheckWellFormed: a raw NUL would end nlohmann's input early.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return base::Error("invalid JSON at byte " + std::to_string(nul));
  }
  EventsAdapter adapter(events);
  // Checking and delivering happen in the same pass, so events may already have been handed over
  // when an error turns up later in the text. A caller must be ready to discard what it has built.
  if (nlohmann::json::sax_parse(text, &adapter)) return Ok();
  if (adapter.failed)
    return base::Error("invalid JSON at byte " + std::to_string(adapter.failed_at));
  return base::Error("reading stopped");
}

std::optional<JsonKind> KindOf(std::string_view value) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  // The first character settles the kind, which holds only for well-formed text: whatever is not
  // listed, such as a digit or a minus sign, counts as a number.
  switch (value.front()) {
    case 'n':
      return JsonKind::kNull;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case '"':
      return JsonKind::kString;
    case '[':
      return JsonKind::kList;
    case '{':
      return JsonKind::kObject;
    default:
      return JsonKind::kNumber;
  }
}

// ---- JsonWriter ----

void JsonWriter::BeforeValue() {
  // The value after a key takes no comma, because Key has already placed the one for the whole
  // member.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At the top level the stack is empty and no comma is written. For [1,2] Open pushes true, the 1
  // finds true and clears it, and the 2 finds false and writes the comma first.
  if (!empty_.empty()) {
    if (!empty_.back()) out_.push_back(',');
    empty_.back() = false;
  }
}

void JsonWriter::Open(char bracket) {
  if (error_) return;
  // Must run before the push: the comma belongs to the enclosing container, whose flag is still on
  // top.
  BeforeValue();
  out_.push_back(bracket);
  empty_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  if (error_) return;
  out_.push_back(bracket);
  // Needs a matching Open, since pop_back on an empty vector is undefined.
  empty_.pop_back();
}

void JsonWriter::Null() {
  if (error_) return;
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Bool(bool value) {
  if (error_) return;
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Int(int64_t value) {
  if (error_) return;
  BeforeValue();
  // The longest int64_t, its minimum, takes 20 characters, so to_chars cannot run out of room and
  // its error code is not looked at. The same holds for Uint.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void JsonWriter::Uint(uint64_t value) {
  if (error_) return;
  BeforeValue();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void JsonWriter::Double(double value) {
  if (error_) return;
  if (!std::isfinite(value)) return Fail(base::Error("cannot encode a non-finite number"));
  BeforeValue();
  // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
  // so 0.1 stays 0.1.
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void JsonWriter::String(std::string_view value) {
  if (error_) return;
  BeforeValue();
  AppendEscaped(out_, value);
}

void JsonWriter::Raw(std::string_view value) {
  if (error_) return;
  // Text such as 1,2 would otherwise slip an extra element into the enclosing list. Empty text
  // fails as well, which is why WriteValue writes an empty RawJson as null itself.
  if (!detail::CheckWellFormed(value)) return Fail(base::Error("raw value is not JSON"));
  BeforeValue();
  AppendCompacted(out_, value);
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginList() { Open('['); }
void JsonWriter::EndList() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
  if (error_) return;
  BeforeValue();
  AppendEscaped(out_, key);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::Fail(base::Error error) {
  if (!error_) error_ = std::move(error);
}

Result<std::string> JsonWriter::Finish() && {
  // A kept error wins over whatever text was built before it. Closing the open containers is up to
  // the caller; nothing here checks it.
  if (error_) return std::move(*error_);
  return std::move(out_);
}

// ---- ObjectReader ----

Result<ObjectReader> ObjectReader::Parse(std::string_view text) {
  // The whole text is checked once here. ReadObjectValue does not repeat it, so nested objects are
  // read without another parse.
  if (auto status = detail::CheckWellFormed(text); !status) return std::move(status).error();
  return ReadObjectValue(text);
}

std::optional<std::string_view> ObjectReader::Find(std::string_view key) const {
  // Walking backwards makes the last match win: with {"Id":1,"id":2}, Find("ID") gives 2.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (EqualsIgnoringCase(it->key, key)) return it->value;
  }
  return std::nullopt;
}

void ObjectReader::Fail(base::Error error) {
  if (status_) status_ = std::move(error);
}

Result<ObjectReader> ReadObjectValue(std::string_view value) {
  auto members = detail::ReadObjectMembers(value);
  if (!members) return std::move(members).error();
  ObjectReader reader;
  reader.members_.reserve(members->size());
  // Keys are moved in as decoded strings, while the values remain views into the original text.
  for (auto& [key, raw] : *members) reader.members_.push_back({std::move(key), raw});
  return reader;
}

// ---- value parsers ----

Status ReadValue(std::string_view value, bool& out) {
  value = Trim(value);
  if (auto status = Expect(value, JsonKind::kBool); !status) return status;
  out = value == "true";
  return Ok();
}

Status ReadValue(std::string_view value, std::string& out) {
  // The trim is required: DecodeStringLiteral drops the first and last byte, which must be the
  // quotes.
  value = Trim(value);
  if (auto status = Expect(value, JsonKind::kString); !status) return status;
  out = DecodeStringLiteral(value);
  return Ok();
}

Status ReadValue(std::string_view value, RawJson& out) {
  // Takes any kind, null included, and makes a copy, so the result does not depend on the source
  // text staying alive.
  out.text = std::string(Trim(value));
  return Ok();
}

Status ReadValue(std::string_view value, double& out) {
  value = Trim(value);
  if (auto status = Expect(value, JsonKind::kNumber); !status) return status;
  double parsed = 0;
  auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (err != std::errc() || end != value.data() + value.size()) {
    return base::Error("number out of range");
  }
  out = parsed;
  return Ok();
}

Status ReadValue(std::string_view value, float& out) {
  double parsed = 0;
  if (auto status = ReadValue(value, parsed); !status) return status;
  // Compared while still a double, because converting a value beyond float's range is undefined.
  // 1e39 is refused here.
  if (std::fabs(parsed) > std::numeric_limits<float>::max())
    return base::Error("number out of range");
  out = static_cast<float>(parsed);
  return Ok();
}

namespace detail {

Status ReadUnsigned(std::string_view value, uint64_t max, uint64_t& out) {
  std::string_view text;
  if (auto status = ReadIntegerText(value, text); !status) return status;
  // from_chars takes no minus sign for an unsigned type, so -1 would otherwise be reported as out
  // of range. -0 is refused too.
  if (text.front() == '-') return base::Error("expected a non-negative integer");
  uint64_t parsed = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Covers numbers too large for uint64_t, leftover characters, and the limit of a narrower field:
  // 300 parses but is refused when max is 255. out changes only on success.
  if (err != std::errc() || end != text.data() + text.size() || parsed > max) {
    return base::Error("integer out of range");
  }
  out = parsed;
  return Ok();
}

Status ReadSigned(std::string_view value, int64_t min, int64_t max, int64_t& out) {
  std::string_view text;
  if (auto status = ReadIntegerText(value, text); !status) return status;
  int64_t parsed = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (err != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) {
    return base::Error("integer out of range");
  }
  out = parsed;
  return Ok();
}

Result<std::vector<std::string_view>> ReadListElements(std::string_view value) {
  if (auto status = Expect(value, JsonKind::kList); !status) return std::move(status).error();
  return SplitContainer(value, '[', ']');
}

Result<std::vector<std::pair<std::string, std::string_view>>> ReadObjectMembers(
    std::string_view value) {
  if (auto status = Expect(value, JsonKind::kObject); !status) return std::move(status).error();
  auto parts = SplitContainer(value, '{', '}');
  if (!parts) return std::move(parts).error();
  std::vector<std::pair<std::string, std::string_view>> members;
  members.reserve(parts->size() / 2);
  for (size_t i = 0; i + 1 < parts->size(); i += 2) {
    // SplitContainer checks only the separators between parts, so the key's kind is checked here
    // before its quotes are cut off.
    if (KindOf((*parts)[i]) != JsonKind::kString) return Malformed();
    members.emplace_back(DecodeStringLiteral((*parts)[i]), (*parts)[i + 1]);
  }
  return members;
}

bool IsNull(std::string_view value) { return KindOf(value) == JsonKind::kNull; }

Status CheckWellFormed(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input and would accept whatever follows
  // it; a raw NUL is never part of JSON text.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return base::Error("invalid JSON at byte " + std::to_string(nul));
  }
  WellFormedCheck check;
  // The return value is not needed, as failed_at records a failure. sax_parse is strict by
  // default, so anything but whitespace after the value is an error too.
  nlohmann::json::sax_parse(text, &check);
  if (check.failed_at) {
    // The position only: the text may carry secrets and must never reach a log line.
    return base::Error("invalid JSON at byte " + std::to_string(*check.failed_at));
  }
  return Ok();
}

base::Error FieldError(std::string_view key, const base::Error& error) {
  // Each nesting level adds its own field name on the way out, so an error inside a nested record
  // names the outer fields as well.
  return error.Wrap("field \"" + std::string(key) + "\"");
}

base::Error MissingField(std::string_view key) {
  return base::Error("field \"" + std::string(key) + "\": missing");
}

}  // namespace detail
}  // namespace lumitrove::rpc
