/*
 * Runs a table of texts through ParseActivationLink and compares each result with the expected
 * code or its absence. The valid codes are built from the real prefix and the links from the real
 * page address, so the table follows those constants when they change. Most of the refusals differ
 * from an accepted text in a single respect, which shows the rule that refused them.
 */
#include "desktop/activation_link.h"

#include <string>

#include <gtest/gtest.h>

#include "desktop/service_links.h"

namespace lumitrove::desktop {
namespace {

// A valid code: the prefix and 43 characters of the URL-safe alphabet.
std::string Code(char fill = 'A') {
  // Five characters and 38 fillers make the 43 that follow the prefix, and the five cover
  // capitals, small letters, digits and both punctuation marks.
  return std::string(kActivationCodePrefix) + "Ab9_-" + std::string(38, fill);
}

struct LinkCase {
  // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
  std::string name;
  std::string text;
  std::optional<std::string> code;
};

class ParseActivationLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ParseActivationLinkTest, GivesTheCodeOrNone) {
  EXPECT_EQ(ParseActivationLink(GetParam().text), GetParam().code);
}

std::string Escaped() {
  std::string code = Code();
  std::string escaped = code;
  // The search starts past the prefix, so the underscore escaped is the one in "Ab9_-".
  size_t underscore = escaped.find('_', kActivationCodePrefix.size());
  escaped.replace(underscore, 1, "%5F");
  return escaped;
}

const std::string kPage(kConnectPageUrl);

// The length cases sit on either side of the limit: 25 bytes of link, 49 of code and 5 of "&pad="
// make 79, so 1969 fillers reach the accepted 2048 and 1970 reach 2049. The plus case is 49 bytes
// long, so its last character is what refuses it, not its length. The fragment is read as part of
// the value, which becomes too long.
INSTANTIATE_TEST_SUITE_P(
    Links, ParseActivationLinkTest,
    ::testing::Values(
        LinkCase{"BareCode", Code(), Code()},
        LinkCase{"BareCodeWithLeadingSpace", " " + Code(), std::nullopt},
        LinkCase{"Code48Bytes", Code().substr(0, 48), std::nullopt},
        LinkCase{"Code50Bytes", Code() + "A", std::nullopt},
        LinkCase{"WrongPrefix", "zzzzzz" + Code().substr(6), std::nullopt},
        LinkCase{"AppLink", "lumitrove://connect?code=" + Code(), Code()},
        LinkCase{"AppLinkCapitalsSlashOtherParameters",
                 "LUMITROVE://CONNECT/?x=1&code=" + Code() + "&y=2", Code()},
        LinkCase{"BotPage", kPage + "?code=" + Code(), Code()},
        LinkCase{"BotPageWithSlash", kPage + "/?code=" + Code(), Code()},
        LinkCase{"BotPageFurtherSegment", kPage + "/more?code=" + Code(), std::nullopt},
        LinkCase{"AppLinkFurtherSegment", "lumitrove://connect/x?code=" + Code(), std::nullopt},
        LinkCase{"OtherScheme", "https://example.test/connect?code=" + Code(), std::nullopt},
        LinkCase{"NoQuery", "lumitrove://connect", std::nullopt},
        LinkCase{"NoCodeParameter", "lumitrove://connect?x=1", std::nullopt},
        LinkCase{"CapitalCodeIsSkipped", "lumitrove://connect?Code=" + Code(), std::nullopt},
        LinkCase{"TwoCodesEvenIfValid", "lumitrove://connect?code=" + Code() + "&code=" + Code('B'),
                 std::nullopt},
        LinkCase{"EscapedUnderscore", "lumitrove://connect?code=" + Escaped(), Code()},
        LinkCase{"PercentAtEnd", "lumitrove://connect?code=" + Code() + "%4", std::nullopt},
        LinkCase{"PercentNotHex", "lumitrove://connect?code=" + Code().substr(0, 47) + "%G1",
                 std::nullopt},
        LinkCase{"PlusStaysPlus", "lumitrove://connect?code=" + Code().substr(0, 48) + "+",
                 std::nullopt},
        LinkCase{"Fragment", "lumitrove://connect?code=" + Code() + "#top", std::nullopt},
        LinkCase{"InvalidCodeValue", "lumitrove://connect?code=abc", std::nullopt},
        LinkCase{"Empty", "", std::nullopt},
        LinkCase{
            "TooLong",
            "lumitrove://connect?code=" + Code() + "&pad=" + std::string(2049 - 25 - 49 - 5, 'p'),
            std::nullopt},
        LinkCase{
            "LongestAccepted",
            "lumitrove://connect?code=" + Code() + "&pad=" + std::string(2048 - 25 - 49 - 5, 'p'),
            Code()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumitrove::desktop
