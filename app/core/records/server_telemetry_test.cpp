/*
 * Checks the telemetry reading from JSON to label. The tests parse short JSON texts, then look at
 * single fields, the written JSON, the label at chosen moments around the measurement, or the
 * hash. Time is passed in as a fixed instant, so the results do not depend on the clock.
 */
#include "app/core/records/server_telemetry.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumitrove::app {
namespace {

using std::chrono::seconds;

// The moment of measurement in the label cases; their times are offsets from it.
const Instant kNow = *ParseIsoDateTime("2024-05-01T10:00:00Z");

// For texts that hold an object only: Parse returns nothing for other values, and the result is
// dereferenced unchecked.
ServerOnlineTelemetry Parse(const std::string& text) {
  return *ServerOnlineTelemetry::Parse(Json::parse(text));
}

TEST(ServerOnlineTelemetry, ReadsDefensively) {
  EXPECT_FALSE(ServerOnlineTelemetry::Parse(Json()));
  EXPECT_FALSE(ServerOnlineTelemetry::Parse(Json::parse("[7]")));

  ServerOnlineTelemetry t = Parse("{}");
  EXPECT_EQ(t, ServerOnlineTelemetry{});
  EXPECT_EQ(t.stale_after_seconds, 90);

  // A count may come as a string of digits, but the load must be a JSON number, so "12" is read
  // and "20" is not. The absent server count copies 12, and the limit of 500 is cut to 120.
  t = Parse(R"({"online_users": "12", "capacity": 0, "load_percent": "20",
                "measured_at": "soon", "stale_after_seconds": 500})");
  EXPECT_EQ(t.online_users, 12);
  EXPECT_EQ(t.server_online_users, 12);
  EXPECT_EQ(t.capacity, 0);
  EXPECT_EQ(t.load_percent, std::nullopt);
  EXPECT_EQ(t.measured_at, std::nullopt);
  EXPECT_EQ(t.stale_after_seconds, 120);

  t = Parse(R"({"online_users": -1, "server_online_users": null, "load_percent": 100.5,
                "stale_after_seconds": 0})");
  EXPECT_EQ(t.online_users, std::nullopt);
  EXPECT_EQ(t.server_online_users, std::nullopt);  // the key is there, its value is not a number
  EXPECT_EQ(t.load_percent, std::nullopt);
  EXPECT_EQ(t.stale_after_seconds, 1);

  // Unlike online_users, the server count keeps a negative value; LabelAt deals with it later. A
  // load of 0 is a real reading, not a missing one.
  t = Parse(R"({"online_users": 3, "server_online_users": -4, "load_percent": 0})");
  EXPECT_EQ(t.server_online_users, -4);
  EXPECT_EQ(t.load_percent, 0.0);
}

TEST(ServerOnlineTelemetry, WritesTheServerCountOrTheUserCount) {
  // The user count of -1 is dropped, but the server count had already copied it, so the two keys
  // differ.
  EXPECT_EQ(Parse(R"({"online_users": -1})").ToJson().dump(),
            R"({"online_users":null,"server_online_users":-1,"capacity":0,"load_percent":null,)"
            R"("measured_at":null,"stale_after_seconds":90})");
  // 13:00 at +03:00 is 10:00 UTC, and .25 is written with three digits. The load is stored as a
  // double, so 20 comes out as 20.0.
  const ServerOnlineTelemetry t = Parse(R"({"online_users": 7, "capacity": 50, "load_percent": 20,
                "measured_at": "2024-05-01T13:00:00.25+03:00"})");
  EXPECT_EQ(t.ToJson().dump(),
            R"({"online_users":7,"server_online_users":7,"capacity":50,"load_percent":20.0,)"
            R"("measured_at":"2024-05-01T10:00:00.250Z","stale_after_seconds":90})");
  EXPECT_EQ(ServerOnlineTelemetry::Parse(t.ToJson()), t);
}

TEST(ServerOnlineTelemetry, FreshnessAndLabel) {
  // The closing brace is left off so that a case can append fields. Where a key is repeated, as
  // with capacity, the later value replaces the earlier one.
  const std::string fresh = R"({"online_users": 7, "capacity": 50, "load_percent": 20,
                                "measured_at": "2024-05-01T10:00:00Z")";
  struct Case {
    const char* name;
    std::string text;
    Instant at;
    std::string label;
  };
  // Both ends of the window are inclusive: 5 seconds ahead and 90 seconds old still count as
  // fresh, and one second more does not. Nobody online gives an empty label, which differs from
  // the text for missing data.
  for (const Case& c : {
           Case{"Fresh", fresh + "}", kNow, "Онлайн: 7"},
           Case{"NobodyOnline",
                R"({"online_users": 0, "capacity": 50, "load_percent": 0,
                    "measured_at": "2024-05-01T10:00:00Z"})",
                kNow, ""},
           Case{"ServerCountWins", fresh + R"(, "server_online_users": 40})", kNow, "Онлайн: 40"},
           Case{"NegativeServerCount", fresh + R"(, "server_online_users": -2})", kNow,
                kNoOnlineData},
           Case{"FiveSecondsAhead", fresh + "}", kNow - seconds(5), "Онлайн: 7"},
           Case{"SixSecondsAhead", fresh + "}", kNow - seconds(6), kNoOnlineData},
           Case{"AtTheStaleLimit", fresh + "}", kNow + seconds(90), "Онлайн: 7"},
           Case{"PastTheStaleLimit", fresh + "}", kNow + seconds(91), kNoOnlineData},
           Case{"LongLimitCutTo120", fresh + R"(, "stale_after_seconds": 500})",
                kNow + seconds(120), "Онлайн: 7"},
           Case{"LongLimitCutTo120Past", fresh + R"(, "stale_after_seconds": 500})",
                kNow + seconds(121), kNoOnlineData},
           Case{"NoCapacity", fresh + R"(, "capacity": 0})", kNow, kNoOnlineData},
           Case{"NoLoad", fresh + R"(, "load_percent": "x"})", kNow, kNoOnlineData},
       }) {
    EXPECT_EQ(Parse(c.text).LabelAt(c.at), c.label) << c.name;
  }
}

TEST(ServerOnlineTelemetry, MetadataHashFollowsEveryField) {
  const ServerOnlineTelemetry base = Parse(R"({"online_users": 7, "capacity": 50,
      "load_percent": 20, "measured_at": "2024-05-01T10:00:00Z"})");
  // Writing and reading back must not change the hash, or an unchanged reading would look like a
  // new one.
  EXPECT_EQ(base.MetadataHash(), Parse(base.ToJson().dump()).MetadataHash());
  ServerOnlineTelemetry changed = base;
  changed.load_percent = 21;
  EXPECT_NE(changed.MetadataHash(), base.MetadataHash());
  changed = base;
  changed.measured_at = *changed.measured_at + seconds(1);
  EXPECT_NE(changed.MetadataHash(), base.MetadataHash());
  changed = base;
  // The server count was copied from online_users, so the label would still show 7 without it; the
  // hash differs because it covers the stored fields, not the label.
  changed.server_online_users.reset();
  EXPECT_NE(changed.MetadataHash(), base.MetadataHash());
}

}  // namespace
}  // namespace lumitrove::app
