/*
 * Runs the INI parser on one text full of irregular lines and on one with a repeated section,
 * checking what is kept, dropped and refused.
 */
#include "app/core/parsing/ini_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/records/app_errors.h"

namespace lumitrove::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IniDocument, SectionsKeepTheirValuesInFileOrder) {
  // The two address spellings must share one list. A lone CR ends the first Endpoint line, so the
  // [PEER] header after it opens a second peer.
  const IniDocument doc = IniDocument::Parse(
      "Address = outside\n"
      "[ Interface ]\n"
      "  Address = 10.0.0.1/32  \n"
      "address=fd00::1/128\n"
      "Empty =\n"
      "no equals sign\n"
      "=no key\n"
      "[Junk]\n"
      "Address = ignored\n"
      "[Peer]\r\n"
      "Endpoint = a:1 = still the value\r"
      "[PEER]\n"
      "Endpoint = b:2\n");
  ASSERT_TRUE(doc.interface);
  EXPECT_THAT(doc.interface->values("ADDRESS"), ElementsAre("10.0.0.1/32", "fd00::1/128"));
  // A key with an empty value is present and gives "", unlike a missing key.
  EXPECT_EQ(doc.interface->first("empty"), "");
  EXPECT_EQ(doc.interface->first("Missing"), std::nullopt);
  EXPECT_THAT(doc.interface->values("Missing"), IsEmpty());
  ASSERT_EQ(doc.peers.size(), 2u);
  EXPECT_EQ(doc.peers[0].first("endpoint"), "a:1 = still the value");
  EXPECT_EQ(doc.peers[1].first("Endpoint"), "b:2");
  EXPECT_FALSE(doc.name);
}

TEST(IniDocument, SecondInterfaceIsRefused) {
  try {
    IniDocument::Parse("[Interface]\n[Peer]\n[INTERFACE]\n");
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Раздел [Interface] указан дважды");
  }
}

}  // namespace
}  // namespace lumitrove::app
