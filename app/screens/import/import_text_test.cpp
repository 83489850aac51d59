/*
 * Runs one table of texts through both checks, so that each row fixes the two answers together,
 * including the row where both are true. The file name rule is tested apart, with direct calls.
 * The code prefix and the bot's host come from the service settings, so the rows follow a change
 * of either.
 */
#include "app/screens/import/import_text.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/service_settings.h"

namespace lumitrove::app {
namespace {

const std::string kPrefix(kActivationCodePrefix);
const std::string kBot(kBotHost);

struct TextCase {
  const char* name;
  std::string text;
  bool activation;
  bool url;
};

class ImportTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ImportTextTest, TellsActivationsAndAddressesApart) {
  EXPECT_EQ(LooksLikeActivation(GetParam().text), GetParam().activation);
  EXPECT_EQ(LooksLikeUrl(GetParam().text), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ImportTextTest,
    testing::Values(TextCase{"DamagedCode", "  " + kPrefix + "short\n", true, false},
                    TextCase{"UpperCasePrefix", "LUMITROVE://CONNECT?code=x", true, false},
                    TextCase{"AppLink", "lumitrove://connect?code=broken", true, false},
                    TextCase{"BotConnectPage", "https://" + kBot + "/connect?code=1", true, true},
                    TextCase{"OtherPageOfTheBot", "https://" + kBot + "/start", false, true},
                    TextCase{"WebAddress", " https://example.com/sub ", false, true},
                    TextCase{"PlainHttp", "HTTP://example.com", false, true},
                    TextCase{"NoHost", "https:///path", false, false},
                    TextCase{"OtherScheme", "ftp://example.com", false, false},
                    TextCase{"Configuration", "[Interface]\nPrivateKey = abc\n", false, false},
                    TextCase{"Empty", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only one extension goes: "twice.conf.conf" loses its last 5 characters and stays "twice.conf".
// "conf" lacks the dot and is kept whole.
TEST(PreferredConfigNameTest, DropsOneConfExtensionInAnyCase) {
  EXPECT_EQ(PreferredConfigName("home.conf"), "home");
  EXPECT_EQ(PreferredConfigName("OFFICE.CONF"), "OFFICE");
  EXPECT_EQ(PreferredConfigName("Mixed.CoNf"), "Mixed");
  EXPECT_EQ(PreferredConfigName("twice.conf.conf"), "twice.conf");
  EXPECT_EQ(PreferredConfigName("notes.txt"), "notes.txt");
  EXPECT_EQ(PreferredConfigName("conf"), "conf");
  EXPECT_EQ(PreferredConfigName("Сервер.conf"), "Сервер");
}

}  // namespace
}  // namespace lumitrove::app
