/*
 * Checks how the update feed is read and fetched, without touching a network. The parsing tests
 * start from one feed that passes, change it, and compare the outcome with the error code and the
 * exact text shown to the user. The fetching test puts a scripted client behind the factory, so
 * each failure of the transport or the server can be produced at will. The client also records the
 * request it was given, which lets the test check the address, the header and the body limit.
 */
#include "updates/update_manifest.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <nlohmann/json.hpp>

namespace lumitrove::updates {
namespace {

// Passed to the parser as the expected host and also written into the valid feed's address, so the
// two must stay the same.
constexpr char kHost[] = "service.lumitrove.test";
// A SHA-256 digest is 32 bytes, which makes 64 hex digits.
const std::string kDigest(64, 'a');

// Built anew on each call, so a change made for one case can't reach the next. Version 63 is one
// above the 62 that the "current version" case expects to be refused.
nlohmann::json ValidFeed() {
  return {{"versionCode", 63},
          {"sizeBytes", 1024},
          {"sha256", kDigest},
          {"url", "https://service.lumitrove.test/downloads/lumitrove-63.deb"}};
}

// One row of the rule table: change edits a fresh valid feed in place, and message is the user
// text the refusal must carry.
struct FeedCase {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  const char* message;  // nullptr: accepted
};

// Version and size faults share one user message, digest and address faults the other, so a row
// also shows which group of rules refused it. The size limit is tried on both sides: 314572800
// bytes pass and 314572801 do not.
TEST(ParseUpdateManifestTest, AppliesTheFeedRules) {
  constexpr char kVersion[] = "Версия обновления не подтверждена";
  constexpr char kFile[] = "Недопустимый файл обновления";
  // The inner lambda keeps the pointer, not a copy of the text, so u must be a string literal or
  // something else that outlives the table.
  auto url = [](const char* u) { return [u](nlohmann::json& f) { f["url"] = u; }; };
  const FeedCase cases[] = {
      {"valid", [](nlohmann::json&) {}, nullptr},
      {"current version", [](nlohmann::json& f) { f["versionCode"] = 62; }, kVersion},
      {"version as text", [](nlohmann::json& f) { f["versionCode"] = "63"; }, kVersion},
      {"version as float", [](nlohmann::json& f) { f["versionCode"] = 63.5; }, kVersion},
      {"version missing", [](nlohmann::json& f) { f.erase("versionCode"); }, kVersion},
      {"empty package", [](nlohmann::json& f) { f["sizeBytes"] = 0; }, kVersion},
      {"largest package", [](nlohmann::json& f) { f["sizeBytes"] = 314572800; }, nullptr},
      {"package too large", [](nlohmann::json& f) { f["sizeBytes"] = 314572801; }, kVersion},
      {"uppercase digest", [](nlohmann::json& f) { f["sha256"] = std::string(64, 'F'); }, nullptr},
      {"short digest", [](nlohmann::json& f) { f["sha256"] = std::string(63, 'a'); }, kFile},
      {"digest not hex", [](nlohmann::json& f) { f["sha256"] = std::string(64, 'g'); }, kFile},
      {"digest missing", [](nlohmann::json& f) { f.erase("sha256"); }, kFile},
      {"apkUrl when url empty",
       [](nlohmann::json& f) {
         // Copied before url is emptied; the other way round apkUrl would be empty too and the
         // case would test nothing.
         f["apkUrl"] = f["url"];
         f["url"] = "";
       },
       nullptr},
      {"no address", [](nlohmann::json& f) { f["url"] = ""; }, kFile},
      {"uppercase suffix", url("https://service.lumitrove.test/downloads/x/L-63.DEB"), nullptr},
      {"http", url("http://service.lumitrove.test/downloads/lumitrove-63.deb"), kFile},
      {"other host", url("https://evil.test/downloads/lumitrove-63.deb"), kFile},
      {"host suffix", url("https://service.lumitrove.test.evil/downloads/a.deb"), kFile},
      {"port", url("https://service.lumitrove.test:443/downloads/lumitrove-63.deb"), kFile},
      {"user", url("https://u@service.lumitrove.test/downloads/lumitrove-63.deb"), kFile},
      {"query", url("https://service.lumitrove.test/downloads/lumitrove-63.deb?x=1"), kFile},
      {"empty query", url("https://service.lumitrove.test/downloads/lumitrove-63.deb?"), kFile},
      {"fragment", url("https://service.lumitrove.test/downloads/lumitrove-63.deb#x"), kFile},
      {"outside downloads", url("https://service.lumitrove.test/files/lumitrove-63.deb"), kFile},
      {"into downloads through ..",
       url("https://service.lumitrove.test/files/../downloads/lumitrove-63.deb"), kFile},
      {"not a package", url("https://service.lumitrove.test/downloads/lumitrove-63.sh"), kFile},
      {"not a url", url("::::"), kFile},
  };
  for (const auto& c : cases) {
    auto feed = ValidFeed();
    c.change(feed);
    auto parsed = ParseUpdateManifest(feed.dump(), kHost);
    if (c.message == nullptr) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on an accepted feed.
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error().text();
    } else {
      // Must be an ASSERT: the lines below read the error, which a wrongly accepted feed does not
      // have. It ends the whole test, so later rows do not run then.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().code(), "update_manifest_invalid") << c.name;
      EXPECT_EQ(parsed.error().user_message(), c.message) << c.name;
    }
  }
}

TEST(ParseUpdateManifestTest, KeepsTheFieldsAndBoundsTheText) {
  auto feed = ValidFeed();
  feed["url"] = "";
  // The key is in capitals on purpose: it must be found whatever its letter case once url is
  // empty.
  feed["APKURL"] = "https://service.lumitrove.test/downloads/lumitrove-63.deb";
  feed["notes"] = "ignored";
  auto parsed = ParseUpdateManifest(feed.dump(), kHost);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->version_code, 63);
  EXPECT_EQ(parsed->size_bytes, 1024);
  EXPECT_EQ(parsed->url, "https://service.lumitrove.test/downloads/lumitrove-63.deb");
  EXPECT_EQ(ExpectedPackageName(*parsed), "lumitrove-63.deb");

  std::string text = ValidFeed().dump();
  // The spaces go in just before the closing brace, where JSON allows them, so only the length can
  // matter. A text of n bytes gets limit - n spaces and is then exactly as long as the limit; one
  // more space puts it over.
  text.insert(text.size() - 1, std::string(kMaxUpdateManifestBytes - text.size(), ' '));
  EXPECT_TRUE(ParseUpdateManifest(text, kHost));
  text.insert(text.size() - 1, " ");
  EXPECT_FALSE(ParseUpdateManifest(text, kHost));
  EXPECT_FALSE(ParseUpdateManifest("", kHost));
  // Valid JSON, but not an object.
  EXPECT_FALSE(ParseUpdateManifest("[]", kHost));
}

// Gives the same answer to each request and copies the request to the place the test named, which
// must outlive the client.
class ScriptedClient : public net::HttpClient {
 public:
  ScriptedClient(base::Result<net::HttpResponse> answer, net::HttpRequest* seen)
      : answer_(std::move(answer)), seen_(seen) {}
  base::Result<net::HttpResponse> Do(const base::Context&,
                                     const net::HttpRequest& request) override {
    *seen_ = request;
    return answer_;
  }

 private:
  base::Result<net::HttpResponse> answer_;
  net::HttpRequest* seen_;
};

TEST(FetchUpdateManifestTest, MapsEveryFailureToItsRecord) {
  struct Case {
    const char* name;
    // False makes the factory itself fail, and the answer in that row is not used.
    bool client;
    base::Result<net::HttpResponse> answer;
    const char* code;  // nullptr: the body comes back
  };
  // A plain send error is expected as unavailable, while EIO and EFBIG, a body cut short or too
  // long, are expected as invalid, like a 404 or a redirect.
  const Case cases[] = {
      {"no network", false, net::HttpResponse{}, "network_unavailable"},
      {"send fails", true, base::Error("connection refused"), "update_manifest_unavailable"},
      {"body ends early", true, base::Error::FromErrno("transfer closed", EIO),
       "update_manifest_invalid"},
      {"body longer than the limit", true, base::Error::FromErrno("body too large", EFBIG),
       "update_manifest_invalid"},
      {"not found", true, net::HttpResponse{.status = 404, .headers = {}, .body = "{}"},
       "update_manifest_invalid"},
      {"redirect", true, net::HttpResponse{.status = 302, .headers = {}, .body = ""},
       "update_manifest_invalid"},
      {"too long", true,
       net::HttpResponse{
           .status = 200, .headers = {}, .body = std::string(kMaxUpdateManifestBytes + 1, ' ')},
       "update_manifest_invalid"},
      {"ok", true, net::HttpResponse{.status = 200, .headers = {}, .body = "{\"feed\":1}"},
       nullptr},
  };
  for (const auto& c : cases) {
    net::HttpRequest seen;
    // Starts at zero so that a factory that was not called fails the 20 second check below.
    std::chrono::milliseconds asked{0};
    net::HttpClientFactory factory =
        [&](std::chrono::milliseconds timeout) -> base::Result<std::unique_ptr<net::HttpClient>> {
      asked = timeout;
      if (!c.client) return base::Error("no physical network");
      return std::unique_ptr<net::HttpClient>(new ScriptedClient(c.answer, &seen));
    };
    auto text = FetchUpdateManifest({}, factory, kHost);
    EXPECT_EQ(asked, std::chrono::seconds(20)) << c.name;
    // Without a client no request is made, and seen keeps its defaults.
    if (c.client) {
      EXPECT_EQ(seen.max_body, kMaxUpdateManifestBytes) << c.name;
    }
    if (c.code == nullptr) {
      ASSERT_TRUE(text) << c.name;
      EXPECT_EQ(*text, "{\"feed\":1}");
      EXPECT_EQ(seen.method, "GET");
      EXPECT_EQ(seen.url, "https://service.lumitrove.test/update/linux.json");
      ASSERT_EQ(seen.headers.size(), 1u);
      EXPECT_EQ(seen.headers[0].first, "User-Agent");
      EXPECT_EQ(seen.headers[0].second, "LumitroveLinux/1.1.54");
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error().code(), c.code) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumitrove::updates
