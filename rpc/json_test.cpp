/*
 * Checks the JSON layer by exact text in both directions: what records encode to, what they decode
 * from and which message a bad value gives. Counters and Sample carry the record tests through
 * their own WriteJson and ReadJson overloads, with Counters nested in Sample to reach lists,
 * optionals and error paths. The event tests drive ReadEvents with EventLog, which turns the
 * callbacks into one comparable string.
 */
#include "rpc/json.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumitrove::rpc {
namespace {

using base::Result;

// A wide unsigned and a narrow signed field, so that sign and range can be tried apart: rx refuses
// -1, delta refuses 2147483648.
struct Counters {
  uint64_t rx = 0;
  int32_t delta = 0;
};

void WriteJson(ObjectWriter& o, const Counters& c) { o.Field("rx", c.rx).Field("delta", c.delta); }
void ReadJson(ObjectReader& r, Counters& c) { r.Optional("rx", c.rx).Optional("delta", c.delta); }

// One of each field kind, written deliberately out of alphabetical order.
struct Sample {
  std::string zone;
  bool active = false;
  double ratio = 0;
  // Must travel as a number although uint8_t is a character type: 200 is written as 200, and 256
  // is out of range.
  uint8_t small = 0;
  std::optional<std::vector<std::string>> routes;
  std::map<std::string, int64_t> limits;
  std::vector<Counters> counters;
  std::optional<Counters> last;
  RawJson extra;
};

void WriteJson(ObjectWriter& o, const Sample& s) {
  // The order of these calls is the order of the keys in the text. extra must stay last, because
  // the raw value test compares only the end of the text.
  o.Field("zone", s.zone)
      .Field("active", s.active)
      .Field("ratio", s.ratio)
      .Field("small", s.small)
      .Field("routes", s.routes)
      .Field("limits", s.limits)
      .Field("counters", s.counters)
      .Field("last", s.last)
      .Field("extra", s.extra);
}

void ReadJson(ObjectReader& r, Sample& s) {
  r.Required("zone", s.zone)
      .Optional("active", s.active)
      .Optional("ratio", s.ratio)
      .Optional("small", s.small)
      .Optional("routes", s.routes)
      .Optional("limits", s.limits)
      .Optional("counters", s.counters)
      .Optional("last", s.last)
      .Optional("extra", s.extra);
}

// Reports a failed encode without ending the test, since gtest's fatal assertions cannot be used
// in a function that returns a value. The empty string it then returns makes the caller's next
// check fail as well.
std::string MustEncode(const Sample& s) {
  auto text = Encode(s);
  EXPECT_TRUE(text.ok()) << text.error().text();
  return text.ok() ? *text : std::string();
}

TEST(JsonWriteTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Bytes that are not valid UTF-8 are replaced, not refused, with one U+FFFD (ef bf bd) for each:
  // the cut sequence of two bytes gives two, the four bytes above U+10FFFF give four. Valid
  // multi-byte text passes unescaped except for U+2028 and U+2029, and 0x7f is left as it is.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xd0\xbf\xd1\x80\xd0\xb8", "\"\xd0\xbf\xd1\x80\xd0\xb8\""},  // Cyrillic stays UTF-8
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // four-byte sequence
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},                                                                       // stray byte
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                                  // cut sequence
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                                  // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},                  // surrogate
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // > U+10FFFF
  };
  for (const auto& c : cases) {
    auto text = Encode(c.in);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.out) << "input " << testing::PrintToString(c.in);
  }
}

TEST(JsonWriteTest, RecordIsCompactInDeclaredOrder) {
  Sample s;
  s.zone = "a<b";
  s.ratio = 0.25;
  s.small = 200;
  s.limits = {{"b", -2}, {"a", 1}};
  // The second rx is the largest uint64_t, which a detour through double or int64_t would change.
  s.counters = {{1, -1}, {18446744073709551615u, 0}};
  EXPECT_EQ(MustEncode(s),
            R"({"zone":"a\u003cb","active":false,"ratio":0.25,"small":200,"routes":null,)"
            R"("limits":{"a":1,"b":-2},"counters":[{"rx":1,"delta":-1},)"
            R"({"rx":18446744073709551615,"delta":0}],"last":null,"extra":null})");
}

// A default value inside an optional is still a value: last is written with its zero fields, where
// an unset one gives null. A double without a fraction is written as 0, with no decimal point.
TEST(JsonWriteTest, AbsentAndEmptyContainersDiffer) {
  Sample s;
  s.routes = std::vector<std::string>{};
  s.last = Counters{};
  EXPECT_EQ(MustEncode(s),
            R"({"zone":"","active":false,"ratio":0,"small":0,"routes":[],"limits":{},)"
            R"("counters":[],"last":{"rx":0,"delta":0},"extra":null})");
}

TEST(JsonWriteTest, RawValueIsCompactedAndEscapedWithNumbersKept) {
  struct Case {
    std::string raw;
    std::string out;
  };
  const Case cases[] = {
      {"null", "null"},
      {" { \"a\" : [ 1 , 2.50 ,1E5, -0 ] ,\n\"b\" : \"x y\" } ",
       R"({"a":[1,2.50,1E5,-0],"b":"x y"})"},
      {R"("<\u003C\/\u00e9")", "\"\\u003c\\u003c/\xc3\xa9\""},
      {R"({"k<":123456789012345678901234567890})", R"({"k\u003c":123456789012345678901234567890})"},
  };
  for (const auto& c : cases) {
    Sample s;
    s.extra.text = c.raw;
    auto text = MustEncode(s);
    std::string tail = ",\"extra\":" + c.out + "}";
    // If the text were shorter, the unsigned subtraction below would wrap and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.raw;
  }
}

TEST(JsonWriteTest, EncodingFailures) {
  // The length 6 keeps the NUL and the x in the string. A parser that stopped at the NUL would
  // accept this as a plain null.
  for (std::string raw : {std::string("{\"a\":"), std::string("null\0x", 6)}) {
    Sample bad_raw;
    bad_raw.extra.text = raw;
    EXPECT_FALSE(Encode(bad_raw).ok()) << raw;
  }
  Sample nan;
  nan.ratio = std::nan("");
  EXPECT_FALSE(Encode(nan).ok());
  Sample inf;
  inf.ratio = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(Encode(inf).ok());
}

// The values sit where a round trip could lose something: the lowest int64_t, the top uint8_t, an
// empty string in a list, a small negative double compared exactly, and bytes that need escaping.
TEST(JsonReadTest, RoundTripKeepsEveryField) {
  Sample s;
  s.zone = "\xd0\xb7<&>\n";
  s.active = true;
  s.ratio = -1.5e-7;
  s.small = 255;
  s.routes = std::vector<std::string>{"10.0.0.0/8", ""};
  s.limits = {{"x", std::numeric_limits<int64_t>::min()}};
  s.counters = {{7, -7}};
  s.last = Counters{9, 9};
  s.extra.text = R"({"n":[1,2]})";
  auto back = Decode<Sample>(MustEncode(s));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->zone, s.zone);
  EXPECT_EQ(back->active, s.active);
  EXPECT_EQ(back->ratio, s.ratio);
  EXPECT_EQ(back->small, s.small);
  EXPECT_EQ(back->routes, s.routes);
  EXPECT_EQ(back->limits, s.limits);
  ASSERT_EQ(back->counters.size(), 1u);
  EXPECT_EQ(back->counters[0].delta, -7);
  ASSERT_TRUE(back->last.has_value());
  EXPECT_EQ(back->last->rx, 9u);
  EXPECT_EQ(back->extra, s.extra);
}

TEST(JsonReadTest, StringEscapesDecode) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"("a\"\\\/b")", "a\"\\/b"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u2028\u0000")", std::string("A\xc3\xa9\xc3\xa9\xe2\x80\xa8\0", 9)},
      {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"},
      {"\"\xd0\xb6\"", "\xd0\xb6"},
  };
  for (const auto& c : cases) {
    auto s = Decode<std::string>(c.text);
    ASSERT_TRUE(s.ok()) << c.text;
    EXPECT_EQ(*s, c.want) << c.text;
  }
}

// The string "}]" inside the unknown value holds closing brackets that skipping must not count.
// The integer 2 is accepted for a double field, and the unknown key in last shows that nested
// records ignore such keys too.
TEST(JsonReadTest, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  auto s =
      Decode<Sample>(R"({"ZONE":"z","Active":true,"unknown":{"deep":[1,{"x":"}]"}]},"rAtIo":2,)"
                     R"("LAST":{"RX":3,"other":null},"extra":[1, 2 ]})");
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->zone, "z");
  EXPECT_TRUE(s->active);
  EXPECT_EQ(s->ratio, 2);
  ASSERT_TRUE(s->last.has_value());
  EXPECT_EQ(s->last->rx, 3u);
  EXPECT_EQ(s->extra.text, "[1, 2 ]");  // byte for byte
}

TEST(JsonReadTest, LastOfKeysEqualWithoutCaseWins) {
  auto s = Decode<Sample>(R"({"zone":"first","Zone":"second"})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->zone, "second");
}

// A null leaves a plain field at its default and reads as none for an optional, but a raw field
// keeps the text null, so it can still be told from an absent key.
TEST(JsonReadTest, NullIsAbsentForFieldsAndNoneForOptionals) {
  auto s = Decode<Sample>(R"({"zone":"z","active":null,"routes":null,"last":null,"extra":null})");
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_FALSE(s->active);
  EXPECT_FALSE(s->routes.has_value());
  EXPECT_FALSE(s->last.has_value());
  EXPECT_EQ(s->extra.text, "null");

  auto empty = Decode<Sample>(R"({"zone":"z","routes":[]})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->routes.has_value());
  EXPECT_TRUE(empty->routes->empty());

  // A null element is accepted here because the element type is optional; a list of plain strings
  // refuses it in the next test.
  auto optional_elements = Decode<std::vector<std::optional<int>>>("[1,null]");
  ASSERT_TRUE(optional_elements.ok());
  EXPECT_EQ(*optional_elements, (std::vector<std::optional<int>>{1, std::nullopt}));
}

// Errors name the path from the outside in: rx of -1 in the first list entry gives field
// "counters", then element 0, then field "rx". An integer field judges the spelling and not the
// value, so 1.0 and 1e2 are refused. The range rows sit one past the limit: 2^64 for uint64_t,
// 2^31 for int32_t, 256 for uint8_t.
TEST(JsonReadTest, ValuesThatDoNotFitFailTheWholeDecode) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"zone":"z","counters":[{"rx":-1}]})",
       R"(field "counters": element 0: field "rx": expected a non-negative integer)"},
      {R"({"zone":"z","last":{"rx":1.5}})", R"(field "last": field "rx": expected an integer)"},
      {R"({"zone":"z","last":{"rx":1.0}})", R"(field "last": field "rx": expected an integer)"},
      {R"({"zone":"z","last":{"rx":1e2}})", R"(field "last": field "rx": expected an integer)"},
      {R"({"zone":"z","last":{"rx":"1"}})", R"(field "last": field "rx": expected a number)"},
      {R"({"zone":"z","last":{"rx":18446744073709551616}})",
       R"(field "last": field "rx": integer out of range)"},
      {R"({"zone":"z","last":{"delta":2147483648}})",
       R"(field "last": field "delta": integer out of range)"},
      {R"({"zone":"z","small":256})", R"(field "small": integer out of range)"},
      {R"({"zone":1})", R"(field "zone": expected a string)"},
      {R"({"zone":"z","active":"true"})", R"(field "active": expected true or false)"},
      {R"({"zone":"z","routes":["a",null]})", R"(field "routes": element 1: expected a string)"},
      {R"({"zone":"z","routes":{"a":"b"}})", R"(field "routes": expected a list)"},
      {R"({"zone":"z","limits":{"a":"1"}})", R"(field "limits": field "a": expected a number)"},
      {R"({"zone":"z","last":[]})", R"(field "last": expected an object)"},
      {R"({"active":true})", R"(field "zone": missing)"},
      {R"({"zone":null})", R"(field "zone": missing)"},
      {R"(["zone"])", "expected an object"},
  };
  for (const auto& c : cases) {
    auto s = Decode<Sample>(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().text(), c.error) << c.text;
  }
}

// Broken text is refused even where the record would not use it, as with 01 under the unknown key
// n. A number too big for a double counts as malformed, so 1e999 gives a byte position too. The
// last two rows hold a NUL inside their explicit lengths, after the object and within a string.
TEST(JsonReadTest, MalformedTextIsRefused) {
  const std::string cases[] = {
      "",
      "{",
      R"({"zone":"z",})",
      R"({"zone":"z"} {})",
      R"(/* c */ {"zone":"z"})",
      "{\"zone\":\"\xff\"}",
      R"({"zone":"\ud800"})",
      R"({'zone':'z'})",
      R"({"zone":"z","n":01})",
      R"({"zone":"z","ratio":1e999})",
      std::string("{\"zone\":\"z\"}\0{}", 15),
      std::string("{\"zone\":\"z\0\"}", 13),
  };
  for (const auto& text : cases) {
    auto s = Decode<Sample>(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().text().rfind("invalid JSON at byte ", 0), 0u) << s.error().text();
  }
}

TEST(JsonReadTest, RecordChecksItsOwnRules) {
  struct Port {
    uint16_t value = 0;
  };
  struct Reader {
    static Result<Port> Read(std::string_view text) {
      auto r = ObjectReader::Parse(text);
      if (!r) return std::move(r).error();
      Port p;
      r->Required("port", p.value);
      // The rule runs only on a port that was read well; for 65536 the range error is the one to
      // report.
      if (r->ok() && p.value == 0) r->Fail(base::Error("port 0 is not allowed"));
      if (!r->ok()) return r->status().error();
      return p;
    }
  };
  EXPECT_EQ(Reader::Read(R"({"Port":53})")->value, 53);
  EXPECT_EQ(Reader::Read(R"({"port":0})").error().text(), "port 0 is not allowed");
  EXPECT_EQ(Reader::Read(R"({"port":65536})").error().text(),
            R"(field "port": integer out of range)");
}

TEST(JsonKindTest, KindOfNamesEachValue) {
  EXPECT_EQ(KindOf(" null"), JsonKind::kNull);
  EXPECT_EQ(KindOf("false"), JsonKind::kBool);
  EXPECT_EQ(KindOf("-1"), JsonKind::kNumber);
  EXPECT_EQ(KindOf("\"\""), JsonKind::kString);
  EXPECT_EQ(KindOf("[]"), JsonKind::kList);
  EXPECT_EQ(KindOf("{}"), JsonKind::kObject);
  EXPECT_EQ(KindOf(""), std::nullopt);
}

// Writes each event down as a word, and stops at the event named `stop_at`.
class EventLog : public JsonEvents {
 public:
  explicit EventLog(std::string stop_at = "") : stop_at_(std::move(stop_at)) {}
  bool Null() override { return Log("null"); }
  bool Bool(bool value) override { return Log(value ? "true" : "false"); }
  bool Int(int64_t value) override { return Log("int:" + std::to_string(value)); }
  bool Uint(uint64_t value) override { return Log("uint:" + std::to_string(value)); }
  bool Double(double value) override { return Log("double:" + std::to_string(value)); }
  bool String(std::string_view value) override { return Log("string:" + std::string(value)); }
  bool Key(std::string_view key) override { return Log("key:" + std::string(key)); }
  bool BeginObject() override { return Log("{"); }
  bool EndObject() override { return Log("}"); }
  bool BeginList() override { return Log("["); }
  bool EndList() override { return Log("]"); }

  std::string log;

 private:
  // Adds the word before comparing it, so the event that stops the reading is in the log too.
  // Returning false is what tells ReadEvents to stop.
  bool Log(const std::string& word) {
    log += word + " ";
    return word != stop_at_;
  }
  std::string stop_at_;
};

// The literal picks the callback: an integer with a minus sign gives Int, even -0, other integers
// give Uint, and a fraction, an exponent or an integer outside 64 bits gives Double. So
// -9223372036854775809 arrives as a double, rounded to -9223372036854775808. Escapes in keys and
// strings are decoded first.
TEST(JsonEventsTest, NumbersByTheirLiteralAndEverythingInOrder) {
  struct Case {
    std::string text;
    std::optional<std::string> log;  // nullopt: the reading fails
  };
  for (const Case& c : std::vector<Case>{
           {R"({"a\u0041":[-0,0,-9223372036854775808,18446744073709551615]})",
            "{ key:aA [ int:0 uint:0 int:-9223372036854775808 uint:18446744073709551615 ] } "},
           {"[18446744073709551616,-9223372036854775809,1.5,1e2]",
            "[ double:18446744073709551616.000000 double:-9223372036854775808.000000 "
            "double:1.500000 double:100.000000 ] "},
           {R"(["\u00e9",true,null])", "[ string:é true null ] "},
           {"1e400", std::nullopt},
           {"[1] 2", std::nullopt},
           {std::string("[1]\0 2", 6), std::nullopt},
           {"/*x*/1", std::nullopt},
       }) {
    EventLog events;
    const bool read = static_cast<bool>(ReadEvents(c.text, events));
    EXPECT_EQ(read, c.log.has_value()) << c.text;
    if (c.log) {
      EXPECT_EQ(events.log, *c.log) << c.text;
    }
  }
}

TEST(JsonEventsTest, AnEventThatSaysStopEndsTheReading) {
  // Stopping counts as a failed reading although the text is well formed, and nothing after key b
  // is delivered, not even its value.
  EventLog events("key:b");
  EXPECT_FALSE(ReadEvents(R"({"a":1,"b":2,"c":3})", events));
  EXPECT_EQ(events.log, "{ key:a uint:1 key:b ");
}

}  // namespace
}  // namespace lumitrove::rpc
