/*
 * Fixes the wire form of the call and answer records and the conversion between Error and
 * base::Error. Encodings are compared as whole strings, so key order, spacing and escapes all
 * count. Decodings are compared as whole records, which also shows that fields not named in the
 * text keep their defaults.
 */
#include "rpc/records.h"

#include <gtest/gtest.h>

namespace lumitrove::rpc {
namespace {

TEST(RecordsTest, ExactEncodings) {
  struct Case {
    std::string name;
    // Keeps the result unopened, so that a failed encode is reported in the loop under its case
    // name.
    base::Result<std::string> text;
    std::string want;
  };
  const Case cases[] = {
      {"request with args",
       Encode(Request{7, "lumitrove/vpn", "connect", RawJson{R"({"isProbe": false})"}}),
       R"({"id":7,"channel":"lumitrove/vpn","method":"connect","args":{"isProbe":false}})"},
      {"request without args", Encode(Request{1, "lumitrove/device", "id", {}}),
       R"({"id":1,"channel":"lumitrove/device","method":"id"})"},
      {"request with null args", Encode(Request{2, "c", "m", RawJson{"null"}}),
       R"({"id":2,"channel":"c","method":"m","args":null})"},
      {"success without result", Encode(Response{0, {}, std::nullopt}),
       R"({"id":0,"result":null})"},
      {"success with result", Encode(Response{18446744073709551615u, RawJson{"[1, \"&\"]"}, {}}),
       R"({"id":18446744073709551615,"result":[1,"\u0026"]})"},
      {"failure", Encode(Response{3, {}, Error{"invalid_request", "\xd0\x9e<\xd1\x88>"}}),
       "{\"id\":3,\"result\":null,\"error\":{\"code\":\"invalid_request\","
       "\"message\":\"\xd0\x9e\\u003c\xd1\x88\\u003e\"}}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.text.ok()) << c.name;
    EXPECT_EQ(*c.text, c.want) << c.name;
  }
}

TEST(RecordsTest, RequestDecoding) {
  struct Case {
    std::string text;
    Request want;
  };
  // Raw args lose the space around the value but keep what is inside it, including 1.50 and 1e2 as
  // spelled. The id nested in the unknown key extra must not replace the outer id, which stays 9.
  const Case cases[] = {
      {R"({"id":5,"channel":"c","method":"m"})", {5, "c", "m", RawJson{}}},
      {R"({"id":5,"channel":"c","method":"m","args":null})", {5, "c", "m", RawJson{"null"}}},
      {R"({"id":5,"channel":"c","method":"m","args": { "a" : [1.50, 1e2] } })",
       {5, "c", "m", RawJson{R"({ "a" : [1.50, 1e2] })"}}},
      {R"({"ID":9,"Channel":"c","METHOD":"m","Args":"x","extra":{"id":1}})",
       {9, "c", "m", RawJson{R"("x")"}}},
      {R"({})", {0, "", "", RawJson{}}},
  };
  for (const auto& c : cases) {
    auto request = Decode<Request>(c.text);
    ASSERT_TRUE(request.ok()) << c.text << ": " << request.error().text();
    EXPECT_EQ(*request, c.want) << c.text;
  }
}

// One bad field refuses the request even when the others are good; the string "1" is not converted
// to a number.
TEST(RecordsTest, RequestWithAWrongTypeFailsWhole) {
  const std::string cases[] = {
      R"({"id":-1,"channel":"c","method":"m"})",
      R"({"id":1.5,"channel":"c","method":"m"})",
      R"({"id":"1","channel":"c","method":"m"})",
      R"({"id":1,"channel":5,"method":"m"})",
      R"({"id":1,"channel":"c","method":["m"]})",
      R"([1,"c","m"])",
      R"("request")",
  };
  for (const auto& text : cases) EXPECT_FALSE(Decode<Request>(text).ok()) << text;
}

TEST(RecordsTest, ResponseDecoding) {
  auto success = Decode<Response>(R"({"Id":4,"Result":{"stage":"up"},"error":null})");
  ASSERT_TRUE(success.ok());
  EXPECT_EQ(*success, (Response{4, RawJson{R"({"stage":"up"})"}, std::nullopt}));

  // With no result key the raw text stays empty, unlike a result of null, which would be kept as
  // the text null. The case-blind lookup holds inside the nested error record as well.
  auto failure = Decode<Response>(R"({"id":4,"ERROR":{"Code":"busy","MESSAGE":"m"}})");
  ASSERT_TRUE(failure.ok());
  EXPECT_TRUE(failure->result.empty());
  EXPECT_EQ(failure->error, (Error{"busy", "m"}));

  EXPECT_FALSE(Decode<Response>(R"({"id":4,"error":"busy"})").ok());
  EXPECT_FALSE(Decode<Response>(R"({"id":4,"error":{"code":1}})").ok());
}

TEST(RecordsTest, ErrorConvertsToAndFromTheUserFailure) {
  Error record{"helper_unavailable", "\xd0\xa1\xd0\xbb\xd1\x83\xd0\xb6\xd0\xb1\xd0\xb0"};
  base::Error failure = record.ToBase();
  EXPECT_TRUE(failure.Is(base::Error::Kind::kUser));
  EXPECT_EQ(failure.text(), record.message);
  EXPECT_EQ(record.text(), record.message);

  // Wrapping must not change the record that comes back out. The plain and canceled failures below
  // are not of the user kind, so they give nullopt.
  EXPECT_EQ(Error::FromBase(failure.Wrap("connect")), record);
  EXPECT_EQ(Error::FromBase(base::Error("open tun: no such device")), std::nullopt);
  EXPECT_EQ(Error::FromBase(base::Error::Canceled()), std::nullopt);
}

TEST(RecordsTest, DeeplyNestedArgumentsDoNotExhaustTheStack) {
  // 1 << 20 is 1048576 levels, far more than a typical stack could hold at one call frame per
  // level, so decoding and encoding must not recurse with the depth. The brackets have no spaces
  // between them, so compaction leaves the arguments as they were.
  constexpr size_t kDepth = 1 << 20;
  std::string args = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto request = Decode<Request>(R"({"id":1,"args":)" + args + "}");
  ASSERT_TRUE(request.ok()) << request.error().text();
  EXPECT_EQ(request->args.text, args);
  auto text = Encode(*request);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"id":1,"channel":"","method":"","args":)" + args + "}");
}

}  // namespace
}  // namespace lumitrove::rpc
