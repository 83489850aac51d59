/*
 * Checks ParseAwg2ActivationInput with a table of inputs, each paired with the code it must give
 * or with nothing. Valid inputs are built from one well-formed code, and most refusals change a
 * single detail of such an input, so a failing case points at one rule. One separate test builds
 * its host at run time.
 */
#include "app/core/parsing/activation_input.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "app/core/service_settings.h"

namespace lumitrove::app {
namespace {

// The body holds both "_" and "-", so the two characters of the alphabet that are neither letters
// nor digits are covered in every accepted case.
const std::string kBody = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234";  // 43 characters
const std::string kCode = std::string(kActivationCodePrefix) + kBody;
const std::string kBot = "https://" + std::string(kBotHost);

struct InputCase {
  const char* name;
  std::optional<std::string> input;
  std::optional<std::string> code;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class ActivationInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(ActivationInput, RecognisesCodesAndLinks) {
  // The view points into the parameter's own string, which outlives the call. An absent input
  // stays absent, which keeps "None" distinct from the blank text of "Empty".
  std::optional<std::string_view> input;
  if (GetParam().input) input = *GetParam().input;
  EXPECT_EQ(ParseAwg2ActivationInput(input), GetParam().code);
}

// The cuts assume a prefix of six characters: substr(0, 48) leaves 6 + 42, one short of a full
// code, and adding "+" restores the length with a character outside the alphabet. substr(0, 5)
// drops the prefix's final underscore so that "%5F" can stand in for it. "AppLinkLastCodeInvalid"
// shows that a valid earlier `code` is not used as a fallback.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ActivationInput,
    ::testing::Values(
        InputCase{"None", std::nullopt, std::nullopt}, InputCase{"Empty", "   ", std::nullopt},
        InputCase{"BareCode", kCode, kCode},
        InputCase{"BareCodeWithWhitespace", " \n" + kCode + "\t ", kCode},
        InputCase{"CodeOf42Characters", kCode.substr(0, 48), std::nullopt},
        InputCase{"CodeOf44Characters", kCode + "A", std::nullopt},
        InputCase{"CodeWithPlus", kCode.substr(0, 48) + "+", std::nullopt},
        InputCase{"PrefixInCapitals", "TDACT_" + kBody, std::nullopt},
        InputCase{"OtherPrefix", "ltact_" + kBody, std::nullopt},
        InputCase{"CodeInsideText", "code: " + kCode, std::nullopt},
        InputCase{"AppLink", "lumitrove://connect?code=" + kCode, kCode},
        InputCase{"AppLinkAnyPathAndCapitals", "LUMITROVE://Connect/some/path?x=1&code=" + kCode,
                  kCode},
        InputCase{"AppLinkEscapedUnderscore",
                  "lumitrove://connect?code=" + kCode.substr(0, 5) + "%5F" + kBody, kCode},
        InputCase{"AppLinkCodeWithSpaces", "lumitrove://connect?code=%20" + kCode + "%20", kCode},
        InputCase{"AppLinkLastCodeWins", "lumitrove://connect?code=nonsense&code=" + kCode, kCode},
        InputCase{"AppLinkLastCodeInvalid", "lumitrove://connect?code=" + kCode + "&code=nonsense",
                  std::nullopt},
        InputCase{"AppLinkOtherHost", "lumitrove://open?code=" + kCode, std::nullopt},
        InputCase{"AppLinkWithoutCode", "lumitrove://connect?x=" + kCode, std::nullopt},
        InputCase{"AppLinkParameterInCapitals", "lumitrove://connect?Code=" + kCode, std::nullopt},
        InputCase{"BotLink", kBot + "/connect?code=" + kCode, kCode},
        InputCase{"BotLinkTrailingSlash", kBot + "/connect/?code=" + kCode, kCode},
        InputCase{"BotLinkCapitalScheme",
                  "HTTPS://" + std::string(kBotHost) + "/connect?code=" + kCode, kCode},
        InputCase{"BotLinkLongerPath", kBot + "/connect/more?code=" + kCode, std::nullopt},
        InputCase{"BotLinkOtherPath", kBot + "/start?code=" + kCode, std::nullopt},
        InputCase{"BotLinkPlainHttp", "http://" + std::string(kBotHost) + "/connect?code=" + kCode,
                  std::nullopt},
        InputCase{"BotLinkOtherHost", "https://evil.example/connect?code=" + kCode, std::nullopt},
        InputCase{"BotLinkHostSuffix",
                  "https://" + std::string(kBotHost) + ".evil.example/connect?code=" + kCode,
                  std::nullopt},
        InputCase{"BadEscape", "lumitrove://connect?code=" + kCode + "%G1", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Only the host is put in capitals; the path is compared exactly, so "/connect" has to stay in
// lower case.
TEST(ActivationInput, UpperCaseHostOfTheBotIsAccepted) {
  std::string host(kBotHost);
  for (char& c : host) c = static_cast<char>(toupper(c));
  EXPECT_EQ(ParseAwg2ActivationInput("https://" + host + "/connect?code=" + kCode), kCode);
}

}  // namespace
}  // namespace lumitrove::app
