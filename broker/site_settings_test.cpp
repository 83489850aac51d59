/*
 * Table tests for NormalizeDomainInput: one table of accepted inputs with both resulting forms,
 * one of refusals with their internal error texts, and one that sets its answers beside those of
 * siterouting::NormalizeDomain. The error texts are compared exactly, so rewording one in the code
 * means changing its rows here.
 */
#include "broker/site_settings.h"

#include <gtest/gtest.h>

#include "siterouting/policy.h"

namespace lumitrove::broker {
namespace {

// Covers trimming of Unicode spaces, case folding, the final dot and links cut down to their host.
// The row of 63 letters is the longest label DNS allows; its 64-letter neighbour is among the
// refusals.
TEST(NormalizeDomainInputTest, AcceptedInputs) {
  struct Case {
    std::string input;
    std::string ascii;
    std::string display;
  } cases[] = {
      {"example.com", "example.com", "example.com"},
      {"  Example.COM.  ", "example.com", "example.com"},
      {"\u00a0\u3000example.com\u2003", "example.com", "example.com"},
      {"HTTPS://Пример.РФ/путь?q=1#frag", "xn--e1afmkfd.xn--p1ai", "пример.рф"},
      {"http://sub.example.com", "sub.example.com", "sub.example.com"},
      {"http://example.com?x", "example.com", "example.com"},
      {"straße.de", "xn--strae-oqa.de", "straße.de"},  // non-transitional: ß kept
      {std::string(63, 'a') + ".com", std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = NormalizeDomainInput(c.input);
    // ASSERT leaves the test at the first refused row, because the lines below dereference the
    // result; the later rows then do not run.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->ascii, c.ascii);
    EXPECT_EQ(got->display, c.display);
  }
}

// The expected text also shows which step refused: "invalid URL" comes from link parsing, "invalid
// host" from the check on bare hosts. The 4097 letters are one byte over the input limit.
TEST(NormalizeDomainInputTest, RefusedInputs) {
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "invalid domain"},
      {"   ", "invalid domain"},
      {std::string(4097, 'a'), "invalid domain"},
      {"exa\tmple.com", "invalid domain"},
      {"*.example.com", "invalid domain"},
      {"a\\b.com", "invalid domain"},
      {"http://example.com:8080/", "invalid URL"},
      {"http://example.com:/", "invalid URL"},
      {"http://user@example.com/", "invalid URL"},
      {"http://[::1]/", "invalid URL"},
      {"ftp://example.com/", "invalid URL"},
      {"http:///path", "invalid URL"},
      {"example.com/path", "invalid host"},
      {"example.com:443", "invalid host"},
      {"user@example.com", "invalid host"},
      {"localhost", "domain needs suffix"},
      {"192.0.2.1", "invalid domain"},
      {"example.com..", "invalid domain"},  // one dot dropped, the empty label fails IDNA
      {std::string(64, 'a') + ".com", "invalid domain"},
      {"-a.com", "invalid domain"},
      {"a_b.com", "invalid domain"},
      {"exa mple.com", "invalid domain"},
  };
  for (const auto& c : cases) {
    // Cut to 80 bytes so that the row of 4097 letters does not flood a failure message.
    SCOPED_TRACE(c.input.substr(0, 80));
    auto got = NormalizeDomainInput(c.input);
    ASSERT_FALSE(got) << got->ascii;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

// The user's input and the engine's names share one core but not their rules: where the two
// answer differently, this table says how.
TEST(NormalizeDomainInputTest, DiffersFromTheEnginesNormalisation) {
  struct Case {
    std::string input;
    std::string broker;  // ascii form or error text
    std::string engine;
  } cases[] = {
      {" Example.COM. ", "example.com", "example.com"},
      {"https://example.com/path?q", "example.com", "invalid domain"},
      {"localhost", "domain needs suffix", "domain requires a public suffix"},
      {"10.0.0.1", "invalid domain", "IP addresses are not domains"},
      {"example.com/path", "invalid host", "invalid domain"},
      {"a.b c.com", "invalid domain", "invalid domain"},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {std::string(2000, ' ') + "example.com", "example.com", "example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    auto broker = NormalizeDomainInput(c.input);
    auto engine = siterouting::NormalizeDomain(c.input);
    // Success and failure are folded into one string, so a single column can hold either a name or
    // an error text.
    EXPECT_EQ(broker ? broker->ascii : broker.error().text(), c.broker);
    EXPECT_EQ(engine ? *engine : engine.error().text(), c.engine);
  }
}

}  // namespace
}  // namespace lumitrove::broker
