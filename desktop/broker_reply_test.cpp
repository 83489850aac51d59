// Reply bodies of every shape the broker could send, read into the answers of their calls.

#include "desktop/broker_reply.h"

#include <string>

#include <gtest/gtest.h>

#include "desktop/channel_values.h"

namespace lumitrove::desktop {
namespace {

using ui::Value;

// The channel value of a JSON text.
Value V(std::string_view text) { return JsonToChannelValue(text).value(); }

// 16 MiB, ample for the accepted shapes, so these cases test structure and not the budget.
constexpr size_t kBudget = 16 * 1024 * 1024;

// Arrays nested `levels` deep: the innermost (empty) one at depth levels - 1.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// 200,000 bytes of brackets, far beyond what a channel value may nest; a reader that recursed once
// per level could run out of stack on it.
const std::string kDeep = Nested(100'000);

// One reply body and the answer it must give. The name becomes part of the test's name, so it must
// be unique and made of letters and digits.
struct ShapeCase {
  std::string name;
  std::string body;
  // nullopt: the body breaks the link.
  std::optional<BridgeReply> answer;
};

// The expected answer when the id is readable but there is neither an error record nor a usable
// result: that call fails while the link goes on.
BridgeReply Invalid() {
  return BridgeReply::Failure(kResponseInvalidCode, kResponseInvalidMessage);
}

class ReplyShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ReplyShapeTest, ReadsAsItsAnswer) {
  auto reply = ReadBrokerReply(GetParam().body, kBudget);
  const auto& want = GetParam().answer;
  // Has to stop the test on a mismatch, since the lines below dereference both sides.
  ASSERT_EQ(reply.has_value(), want.has_value());
  if (!want) return;
  // Every body here that yields an answer carries the id 7, so the cases need not state it.
  EXPECT_EQ(reply->id, 7u);
  EXPECT_EQ(reply->answer.ok, want->ok);
  EXPECT_EQ(reply->answer.code, want->code);
  EXPECT_EQ(reply->answer.message, want->message);
  // Compared for failures too: both sides then hold the default value, which shows that no partial
  // result leaks into an error.
  EXPECT_EQ(reply->answer.result, want->result);
}

// Nested(kMaxValueDepth + 1) puts its innermost empty array at depth kMaxValueDepth, the last one
// allowed; one more level fails, and so does a scalar inside that innermost array. In the
// repeated-key cases a later value of the wrong kind clears the earlier one: id 7 followed by "7"
// leaves no id, so there is no reply. A code of 129 bytes is one over the limit and replaces both
// error texts, whereas a code that is an object falls back alone and keeps the message.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReplyShapeTest,
    ::testing::Values(
        ShapeCase{"Result", R"({"id":7,"result":5})", BridgeReply::Success(5)},
        ShapeCase{"NestedResultKeepsEveryKind",
                  R"({"result":{"b":{"c":[1,"x",null,true,1.5,-2]},"a":{}},"id":7})",
                  BridgeReply::Success(V(R"({"a":{},"b":{"c":[1,"x",null,true,1.5,-2]}})"))},
        ShapeCase{"LastOfRepeatedKeysCounts",
                  R"({"id":"x","id":7,"result":[1],"result":{"a":1,"a":[2]}})",
                  BridgeReply::Success(V(R"({"a":[2]})"))},
        ShapeCase{"DeepestChannelValue", R"({"id":7,"result":)" + Nested(kMaxValueDepth + 1) + "}",
                  BridgeReply::Success(V(Nested(kMaxValueDepth + 1)))},
        ShapeCase{"OneLevelTooDeep", R"({"id":7,"result":)" + Nested(kMaxValueDepth + 2) + "}",
                  Invalid()},
        ShapeCase{"ScalarOneLevelTooDeep",
                  R"({"id":7,"result":)" + std::string(kMaxValueDepth + 1, '[') + "1" +
                      std::string(kMaxValueDepth + 1, ']') + "}",
                  Invalid()},
        ShapeCase{"HundredThousandLevels", R"({"id":7,"result":)" + kDeep + "}", Invalid()},
        ShapeCase{"DeepResultReplacedByALaterOne",
                  R"({"id":7,"result":)" + kDeep + R"(,"result":"r"})", BridgeReply::Success("r")},
        ShapeCase{"DeepJunkBesideTheResult", R"({"id":7,"junk":)" + kDeep + R"(,"result":"r"})",
                  BridgeReply::Success("r")},
        ShapeCase{"ErrorBesideADeepResult",
                  R"({"id":7,"result":)" + kDeep +
                      R"(,"error":{"code":"storage_failed","message":"Сбой"}})",
                  BridgeReply::Failure("storage_failed", "Сбой")},
        ShapeCase{"ErrorAroundDeepJunk",
                  R"({"id":7,"error":{"code":"storage_failed","junk":)" + kDeep +
                      R"(,"message":"Сбой"}})",
                  BridgeReply::Failure("storage_failed", "Сбой")},
        ShapeCase{"ErrorCodeThatIsAnObject",
                  R"({"id":7,"error":{"code":{"code":"x"},"message":"Сбой"}})",
                  BridgeReply::Failure("native_host_error", "Сбой")},
        ShapeCase{"ErrorThatIsAnArrayCountsAsAbsent",
                  R"({"id":7,"error":[{"code":"x","message":"y"}],"result":1})",
                  BridgeReply::Success(1)},
        ShapeCase{"ErrorReplacedByNull",
                  R"({"id":7,"error":{"code":"x","message":"y"},"error":null})", Invalid()},
        ShapeCase{"CodeTooLong",
                  R"({"id":7,"error":{"code":")" + std::string(129, 'c') + R"(","message":"m"}})",
                  BridgeReply::Failure("native_host_error", "Не удалось выполнить операцию.")},
        ShapeCase{"NoId", R"({"result":1})", std::nullopt},
        ShapeCase{"IdReplacedByText", R"({"id":7,"id":"7","result":1})", std::nullopt},
        ShapeCase{"DeepId", R"({"id":)" + kDeep + "}", std::nullopt},
        ShapeCase{"DeepArray", kDeep, std::nullopt}, ShapeCase{"Scalar", "7", std::nullopt},
        ShapeCase{"TrailingText", R"({"id":7,"result":1} x)", std::nullopt},
        ShapeCase{"UnclosedDeepResult", R"({"id":7,"result":)" + std::string(100'000, '['),
                  std::nullopt},
        ShapeCase{"InvalidUtf8", "{\"id\":7,\"result\":\"\xff\"}", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ReplyBudgetTest, CountsWhatTheResultHoldsAndStopsAtTheBudget) {
  // A million small numbers: 2 MB of text, many times that once parsed.
  std::string numbers = "0";
  // Adds 999,999 elements to the first, giving 1,000,000 numbers in 1,999,999 bytes of text.
  for (int i = 1; i < 1'000'000; ++i) numbers += ",0";
  const std::string body = R"({"id":7,"result":[)" + numbers + "]}";

  auto whole = ReadBrokerReply(body, 1 << 30);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->answer.result.AsList());
  EXPECT_EQ(whole->answer.result.AsList()->size(), 1'000'000u);
  // A lower bound only: the list needs at least one Value per element, and the count may also
  // include spare capacity and the reply itself.
  EXPECT_GE(whole->held_bytes, 1'000'000 * sizeof(Value));

  // Half of what the same body was just measured to hold must be refused, which ties the limit to
  // the reported count and not to the text's length.
  EXPECT_FALSE(ReadBrokerReply(body, whole->held_bytes / 2));
  // What the result does not hold costs nothing.
  auto junk = ReadBrokerReply(R"({"id":7,"junk":[)" + numbers + "]}", 4096);
  // The same million numbers under a 4096-byte budget still give a reply, because they sit in a
  // member that is skipped. With no result or error present, the answer is the invalid-response
  // one.
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->answer.code, kResponseInvalidCode);
}

// The heap blocks a value's texts hold (a short text lives inside its string).
size_t HeldText(const Value& value) {
  // Assumes a string that keeps up to 15 characters inside itself. A capacity of 15 counts as 0,
  // while a capacity of 20 counts as 21 with the terminator. Capacity is used rather than size,
  // because an oversized block behind a short text is what these tests look for.
  auto text = [](const std::string& t) { return t.capacity() > 15 ? t.capacity() + 1 : 0; };
  size_t held = 0;
  if (const std::string* s = value.AsString()) held += text(*s);
  if (const ui::ValueMap* map = value.AsMap()) {
    // Map keys are values too and may hold text of their own. The blocks of the containers are not
    // counted, so the sum stays below the full memory use.
    for (const auto& [key, member] : *map) held += HeldText(key) + HeldText(member);
  }
  if (const ui::ValueList* list = value.AsList()) {
    for (const Value& element : *list) held += HeldText(element);
  }
  return held;
}

struct HeldCase {
  std::string name;
  std::string body;

  // GoogleTest prints a parameter through this function; giving only the name keeps a body of
  // several megabytes out of the output.
  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

class ReplyHeldTest : public ::testing::TestWithParam<HeldCase> {};

// The parser reads every text into one buffer, which keeps the size of the longest one read so
// far: a short text of the result must not bring that buffer along uncounted.
TEST_P(ReplyHeldTest, TheCountCoversWhatTheResultHolds) {
  // Much smaller than the long texts in the bodies, so a reader that charged its own buffer to the
  // result would refuse them and fail the next assertion.
  constexpr size_t kSmallBudget = 64 * 1024;
  auto reply = ReadBrokerReply(GetParam().body, kSmallBudget);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->answer.ok);
  // If "ab" kept a block sized for the long key, its capacity would come to millions of bytes here
  // and exceed a count based on its length.
  EXPECT_LE(HeldText(reply->answer.result), reply->held_bytes);
  EXPECT_LE(reply->held_bytes, kSmallBudget);
}

// 7 MiB, or 7,340,032 characters, in a key whose member is skipped.
const std::string kLongKey(7 << 20, 'k');
// 921,603 characters: "0.", then 921,600 zeros and a final 1. Numbers are also read as text first,
// so they can enlarge the buffer just as strings do.
const std::string kLongNumber = "0." + std::string(900 << 10, '0') + "1";

// The long text comes before the result as a key, before it as a number, and inside it as a
// number. Short keys as well as short values follow, since either could take over the enlarged
// buffer.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReplyHeldTest,
    ::testing::Values(HeldCase{"TextAfterALongSkippedKey",
                               R"({")" + kLongKey + R"(":0,"id":7,"result":"ab"})"},
                      HeldCase{"KeyAndTextAfterALongSkippedNumber",
                               R"({"n":)" + kLongNumber + R"(,"id":7,"result":{"ab":"cd"}})"},
                      HeldCase{"TextsAfterALongNumberInsideTheResult",
                               R"({"id":7,"result":[)" + kLongNumber + R"(,"ab",{"cd":"ef"}]})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumitrove::desktop
