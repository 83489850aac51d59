#include "net/dns_wire.h"

#include <gtest/gtest.h>

#include "net/dns_exchange.h"
#include "net/dns_message.h"
#include "net/testing/pointer_chain.h"
#include "net/testing/scripted_dns_server.h"

namespace lumitrove::net {
namespace {

using testing::AppendRecords;
using testing::DnsSection;
using testing::MakeAnswer;
using testing::MakeQuery;
using testing::OptRecord;
using testing::TsigRecord;

const ip::IpAddress kAddress = *ip::IpAddress::Parse("192.0.2.1");

const DnsMessage kQuery = MakeQuery({.name = "host.example.test.", .id = 0x4242});
const DnsMessage kSignedQuery =
    AppendRecords(kQuery, DnsSection::kAdditional, {TsigRecord(0x4242)});
const DnsMessage kAnswer = MakeAnswer(kQuery, {.addresses = {kAddress}});

DnsMessage Cut(DnsMessage message, std::size_t bytes) {
  message.resize(message.size() - bytes);
  return message;
}

DnsMessage WithOpcode(DnsMessage message, std::uint8_t opcode) {
  message[2] = static_cast<std::uint8_t>((message[2] & 0x87) | opcode << 3);
  return message;
}

DnsMessage Padded(DnsMessage message, std::size_t size) {
  message.resize(size, 0);
  return message;
}

struct AnswerCase {
  const char* name;
  DnsMessage query;
  DnsMessage answer;
  bool answers;

  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class DnsWireAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DnsWireAnswerTest, OneWalkDecidesForEveryReader) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(AnswersQuery(c.query, c.answer), c.answers);
  // What the walk refuses, no reader of this library reads either.
  if (!ReadDnsWire(c.answer)) {
    EXPECT_FALSE(SummarizeDns(c.answer));
    EXPECT_EQ(ReadAddressAnswer(c.answer, false).outcome, AddressAnswer::Outcome::kFailed);
    EXPECT_FALSE(DnsFailure(c.answer));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, DnsWireAnswerTest,
    ::testing::Values(
        AnswerCase{"Plain", kQuery, kAnswer, true},
        AnswerCase{"CompressedNames", kQuery,
                   MakeAnswer(kQuery, {.records = {"host.example.test. 60 IN CNAME a.example.test.",
                                                   "a.example.test. 60 IN A 192.0.2.1"}}),
                   true},
        AnswerCase{"WithEdns", kQuery,
                   AppendRecords(kAnswer, DnsSection::kAdditional, {OptRecord()}), true},
        AnswerCase{"BytesAfterTheRecords", kQuery, Padded(kAnswer, kAnswer.size() + 7), true},
        AnswerCase{
            "SignedAnswerToSignedQuery", kSignedQuery,
            AppendRecords(kAnswer, DnsSection::kAdditional, {OptRecord(), TsigRecord(0x4242)}),
            true},
        AnswerCase{"ShorterThanAHeader", kQuery, DnsMessage(kAnswer.begin(), kAnswer.begin() + 11),
                   false},
        AnswerCase{"QuestionCutShort", kQuery, DnsMessage(kAnswer.begin(), kAnswer.begin() + 20),
                   false},
        AnswerCase{"RecordDataCutShort", kQuery, Cut(kAnswer, 1), false},
        AnswerCase{"FewerRecordsThanCounted", kQuery,
                   AppendRecords(kAnswer, DnsSection::kAdditional, {}, 1), false},
        AnswerCase{"ReservedLabelType", kQuery,
                   AppendRecords(kAnswer, DnsSection::kAdditional,
                                 {{0x40, 1, 'x', 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}}),
                   false},
        AnswerCase{"LongerThanAMessage", kQuery, Padded(kAnswer, 65536), false},
        AnswerCase{"OtherId", kQuery, MakeAnswer(kQuery, {.addresses = {kAddress}, .id_delta = 1}),
                   false},
        AnswerCase{"NotAResponse", kQuery,
                   MakeAnswer(kQuery, {.addresses = {kAddress}, .response = false}), false},
        AnswerCase{"OtherOpcode", kQuery, WithOpcode(kAnswer, 2), false},
        AnswerCase{
            "NameInOtherCase", kQuery,
            MakeAnswer(kQuery, {.addresses = {kAddress}, .name_override = "Host.example.test."}),
            false},
        AnswerCase{
            "OtherType", kQuery,
            MakeAnswer(MakeQuery({.name = "host.example.test.", .type = 28, .id = 0x4242}), {}),
            false},
        AnswerCase{"SignedAnswerToUnsignedQuery", kQuery,
                   AppendRecords(kAnswer, DnsSection::kAdditional, {TsigRecord(0x4242)}), false},
        AnswerCase{"TsigInTheAnswerSection", kSignedQuery,
                   AppendRecords(MakeAnswer(kQuery, {}), DnsSection::kAnswer, {TsigRecord(0x4242)}),
                   false},
        AnswerCase{
            "TsigBeforeAnotherRecord", kSignedQuery,
            AppendRecords(kAnswer, DnsSection::kAdditional, {TsigRecord(0x4242), OptRecord()}),
            false},
        AnswerCase{"TwoTsigRecords", kSignedQuery,
                   AppendRecords(kAnswer, DnsSection::kAdditional,
                                 {TsigRecord(0x4242), TsigRecord(0x4242)}),
                   false},
        // The shape on which ldns loses the first record: two TSIG records in an additional
        // section that the header counts longer than it is.
        AnswerCase{"TwoTsigRecordsCutShort", kQuery,
                   AppendRecords(kAnswer, DnsSection::kAdditional,
                                 {TsigRecord(0x4242), TsigRecord(0x4242)}, 3),
                   false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(DnsWireTest, ReadsTheHeaderAndTheQuestionSection) {
  std::optional<DnsWire> query = ReadDnsWire(kSignedQuery);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->id, 0x4242);
  EXPECT_FALSE(query->response);
  EXPECT_EQ(query->opcode, 0);
  EXPECT_EQ(query->question_count, 1);
  EXPECT_TRUE(query->signed_message);
  // "host.example.test." in 19 bytes, then type and class.
  EXPECT_EQ(query->questions.size(), 23u);

  std::optional<DnsWire> answer = ReadDnsWire(WithOpcode(kAnswer, 5));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->response);
  EXPECT_EQ(answer->opcode, 5);
  EXPECT_FALSE(answer->signed_message);
}

TEST(DnsWireTest, QueriesFromLocalProgramsAreCheckedToo) {
  EXPECT_TRUE(SummarizeDns(kSignedQuery));
  const DnsMessage leaking =
      AppendRecords(kQuery, DnsSection::kAdditional, {TsigRecord(0x4242), TsigRecord(0x4242)}, 3);
  EXPECT_FALSE(SummarizeDns(leaking));
  EXPECT_FALSE(DnsReply({}, kRcodeNoError, leaking));
  EXPECT_FALSE(DnsFailure(leaking));
}

TEST(DnsWireTest, NamesAreBounded) {
  // 128 one-byte labels are 256 bytes in place: no name is that long.
  DnsMessage header = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  DnsMessage longest = header;
  for (int i = 0; i < 127; ++i) longest.insert(longest.end(), {1, 'a'});
  longest.insert(longest.end(), {0, 0, 1, 0, 1});
  EXPECT_TRUE(ReadDnsWire(longest));
  DnsMessage too_long = header;
  for (int i = 0; i < 128; ++i) too_long.insert(too_long.end(), {1, 'a'});
  too_long.insert(too_long.end(), {0, 0, 1, 0, 1});
  EXPECT_FALSE(ReadDnsWire(too_long));

  // A pointer ends a name in two bytes; one cut after its first byte runs past the end.
  DnsMessage pointer = header;
  pointer[5] = 2;
  pointer.insert(pointer.end(), {1, 'a', 0, 0, 1, 0, 1, 0xc0, 0x0c, 0, 1, 0, 1});
  EXPECT_TRUE(ReadDnsWire(pointer));
  EXPECT_FALSE(ReadDnsWire(DnsMessage(pointer.begin(), pointer.begin() + 20)));
}

// A name after the header: 12 bytes, then the question section.
DnsMessage Questions(std::uint8_t count, DnsMessage section) {
  DnsMessage message(12 + section.size());
  const DnsMessage header = {0, 1, 1, 0, 0, count, 0, 0, 0, 0, 0, 0};
  std::copy(header.begin(), header.end(), message.begin());
  std::copy(section.begin(), section.end(), message.begin() + 12);
  return message;
}

// Three questions. The first name's one label holds, from offset 13: `before`, sixteen labels
// "a", "u" and a pointer to `target` (in `before`). The second name points at the first "a", so
// that it needs more reads after its pointer than a plain name and the walk keeps its rest from
// "u" on; the third name is `third`.
DnsMessage IntoAKeptRest(const DnsMessage& before, std::uint8_t target, DnsMessage third) {
  DnsMessage label = before;
  for (int i = 0; i < 16; ++i) label.insert(label.end(), {1, 'a'});
  label.insert(label.end(), {1, 'u', 0xc0, target});
  DnsMessage section = {static_cast<std::uint8_t>(label.size())};
  section.insert(section.end(), label.begin(), label.end());
  const auto first_a = static_cast<std::uint8_t>(13 + before.size());
  section.insert(section.end(), {0, 0, 1, 0, 1, 0xc0, first_a, 0, 1, 0, 1});
  third.insert(third.end(), {0, 1, 0, 1});
  section.insert(section.end(), third.begin(), third.end());
  return Questions(3, section);
}

// A name of `labels` one-byte labels and then a pointer to `target`.
DnsMessage LabelsThenPointer(int labels, std::uint8_t target) {
  DnsMessage name;
  for (int i = 0; i < labels; ++i) name.insert(name.end(), {1, 'b'});
  name.insert(name.end(), {0xc0, target});
  return name;
}

struct PointerCase {
  const char* name;
  DnsMessage message;
  bool read;
};

class DnsWirePointerTest : public ::testing::TestWithParam<PointerCase> {};

// Following pointers must end, whatever a sender writes: each one points back before the last.
TEST_P(DnsWirePointerTest, OnlyPointersBackToPriorNamesAreFollowed) {
  EXPECT_EQ(ReadDnsWire(GetParam().message).has_value(), GetParam().read);
  EXPECT_EQ(ReadDnsMessage(GetParam().message).has_value(), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DnsWirePointerTest,
    ::testing::Values(
        PointerCase{"ToAPriorName", Questions(2, {1, 'a', 0, 0, 1, 0, 1, 0xc0, 12, 0, 1, 0, 1}),
                    true},
        PointerCase{"ToAPriorSuffix",
                    Questions(2, {1, 'b', 1, 'a', 0, 0, 1, 0, 1, 0xc0, 14, 0, 1, 0, 1}), true},
        PointerCase{"ThroughTwoPriorNames",
                    Questions(3, {1, 'a', 0, 0, 1, 0, 1, 1, 'b', 0xc0, 12, 0, 1, 0, 1, 0xc0, 19,
                                  0, 1, 0, 1}),
                    true},
        PointerCase{"ToItself", Questions(1, {0xc0, 12, 0, 1, 0, 1}), false},
        PointerCase{"Forward", Questions(2, {0xc0, 18, 0, 1, 0, 1, 1, 'a', 0, 0, 1, 0, 1}), false},
        PointerCase{"IntoTheHeader", Questions(1, {1, 'a', 0xc0, 2, 0, 1, 0, 1}), false},
        // The second name points at the first, whose labels lead back to the second's pointer.
        PointerCase{"Loop", Questions(2, {1, 'a', 0xc0, 18, 0, 1, 0, 1, 0xc0, 12, 0, 1, 0, 1}),
                    false},
        // The third name's labels run on into a rest kept from the second: "a", then "u.t.".
        PointerCase{"OnIntoAKeptRest", IntoAKeptRest({1, 't', 0}, 13, {0xc0, 46}), true},
        // The third starts at a 3-byte label around "t.", and the kept rest's pointer leads
        // back to that "t.", past where the third began: a loop, as it is when read in place.
        PointerCase{"OnIntoAKeptRestLeadingBackPastItsStart",
                    IntoAKeptRest({3, 1, 't', 0}, 14, {0xc0, 13}), false},
        // 250 bytes in place, "a" and the kept "u.t.": 257 bytes.
        PointerCase{"LongerThanANameThroughAKeptRest",
                    IntoAKeptRest({1, 't', 0}, 13, LabelsThenPointer(125, 46)), false},
        PointerCase{"AsLongAsANameThroughAKeptRest",
                    IntoAKeptRest({1, 't', 0}, 13, LabelsThenPointer(124, 46)), true},
        // 127 labels in place and one more through a pointer: 257 bytes once followed.
        PointerCase{"LongerThanANameOnceFollowed",
                    [] {
                      DnsMessage section = {1, 'b', 0, 0, 1, 0, 1};
                      for (int i = 0; i < 127; ++i) section.insert(section.end(), {1, 'a'});
                      section.insert(section.end(), {0xc0, 12, 0, 1, 0, 1});
                      return Questions(2, section);
                    }(),
                    false}),
    [](const ::testing::TestParamInfo<PointerCase>& info) { return std::string(info.param.name); });

struct ChainCase {
  const char* name;
  std::size_t bytes;

  friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }
};

class DnsWireChainTest : public ::testing::TestWithParam<ChainCase> {};

// A chain of pointers hidden in one record's data, which every later owner name points at the end
// of, is followed once: the walk reads no more labels and pointers than its plain twin, which
// points at the question instead, give or take the chain, and never more than twice the bytes.
TEST_P(DnsWireChainTest, NamesThroughAChainAreReadOnce) {
  const DnsMessage chained = testing::PointerChainQuery(GetParam().bytes, true);
  const DnsMessage plain = testing::PointerChainQuery(GetParam().bytes, false);
  ASSERT_EQ(chained.size(), GetParam().bytes);
  ASSERT_EQ(plain.size(), GetParam().bytes);
  const std::optional<DnsReading> reading = ReadDnsMessage(chained);
  const std::optional<DnsWire> twin = ReadDnsWire(plain);
  ASSERT_TRUE(reading && reading->question && twin);
  EXPECT_EQ(reading->question->name, (std::vector<std::uint8_t>{1, 'q', 0}));
  EXPECT_LE(reading->wire.name_steps, 2 * chained.size());
  EXPECT_LE(reading->wire.name_steps, twin->name_steps + chained.size() / 2);
  ASSERT_TRUE(ReadDnsWire(chained));
  EXPECT_EQ(ReadDnsWire(chained)->name_steps, reading->wire.name_steps);
  EXPECT_TRUE(DnsReply({}, kRcodeNoError, chained));
}

INSTANTIATE_TEST_SUITE_P(Messages, DnsWireChainTest,
                         ::testing::Values(ChainCase{"Datagram", 1472},
                                           ChainCase{"Largest", kMaxDnsMessageBytes}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.name);
                         });

// One A record of the answer section: 192.0.2.<last> for the question's name, with `hidden`
// after the address inside the same record's data.
DnsMessage AddressRecord(std::uint8_t last, const DnsMessage& hidden = {}) {
  const std::size_t data = 4 + hidden.size();
  DnsMessage record = {0xc0,
                       12,
                       0,
                       1,
                       0,
                       1,
                       0,
                       0,
                       0,
                       60,
                       static_cast<std::uint8_t>(data >> 8),
                       static_cast<std::uint8_t>(data),
                       192,
                       0,
                       2,
                       last};
  record.insert(record.end(), hidden.begin(), hidden.end());
  return record;
}

// Records are framed by their stated data length, and nothing inside one record's data is read
// as another record: a second reader that framed them by their fields would find the hidden ones.
TEST(DnsWireTest, RecordsHiddenInsideAnotherRecordsDataAreNeverRead) {
  const DnsMessage hidden_answer =
      AppendRecords(MakeAnswer(kQuery, {}), DnsSection::kAnswer,
                    {AddressRecord(66, AddressRecord(99)), AddressRecord(7)});
  const AddressAnswer answer = ReadAddressAnswer(hidden_answer, false);
  ASSERT_EQ(answer.outcome, AddressAnswer::Outcome::kAnswered) << answer.failure;
  EXPECT_EQ(answer.addresses, std::vector<ip::IpAddress>{*ip::IpAddress::Parse("192.0.2.7")});
  std::optional<DnsSummary> summary = SummarizeDns(hidden_answer);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->answer_types, (std::vector<std::uint16_t>{1, 1}));

  // Two TSIG records hidden in an additional A record, with three plain ones after it: a reader
  // of fields keeps one TSIG record of the two and loses the other (the sanitizer build sees it).
  DnsMessage tsigs = TsigRecord(0x4242);
  const DnsMessage second = TsigRecord(0x4242);
  tsigs.insert(tsigs.end(), second.begin(), second.end());
  const DnsMessage hidden_query = AppendRecords(
      kQuery, DnsSection::kAdditional,
      {AddressRecord(1, tsigs), AddressRecord(2), AddressRecord(3), AddressRecord(4)});
  std::optional<DnsWire> wire = ReadDnsWire(hidden_query);
  ASSERT_TRUE(wire);
  EXPECT_FALSE(wire->signed_message);
  ASSERT_TRUE(SummarizeDns(hidden_query));
  std::optional<DnsMessage> reply = DnsReply({}, kRcodeNoError, hidden_query);
  ASSERT_TRUE(reply);
  EXPECT_EQ(testing::DecodeDns(*reply).additional, 0u);
}

TEST(DnsWireTest, TheFirstQuestionIsReadUncompressed) {
  // The second question's name points into the first; only the first is kept, as sent.
  const DnsMessage message =
      Questions(2, {4, 'H', 'o', 's', 't', 0, 0, 28, 0, 1, 1, 'x', 0xc0, 12, 0, 1, 0, 1});
  std::optional<DnsReading> reading = ReadDnsMessage(message);
  ASSERT_TRUE(reading && reading->question);
  EXPECT_EQ(reading->question->name, (std::vector<std::uint8_t>{4, 'H', 'o', 's', 't', 0}));
  EXPECT_EQ(reading->question->type, 28);
  EXPECT_EQ(reading->question->klass, 1);
  EXPECT_EQ(reading->wire.question_count, 2);
  EXPECT_FALSE(DnsReply({}, kRcodeNoError, message)) << "a reply answers one question";
}

}  // namespace
}  // namespace lumitrove::net
