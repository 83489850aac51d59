/*
 * Checks the profile store against a scripted native side, where the test decides what each
 * channel call answers and when. A table of replies covers reading, and held calls together with a
 * hand-driven clock cover the time limit and the order of saves. The libraries compared are built
 * by one helper, so equal ids give equal libraries and equal texts.
 */
#include "app/core/gateways/client_profile_store.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/records/app_errors.h"
#include "app/core/testing/scripted_native_side.h"
#include "rpc/wire_names.h"
#include "ui/async/testing/outcome.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using testing::ErrorCodeOf;
using testing::HeldCalls;
using ui::Value;

// Builds a library with one selected profile. The id is copied into the profile first and moved
// only at the end, since it is needed twice.
ClientLibrary LibraryWith(std::string id) {
  ClientLibrary library;
  library.profiles.resize(1);
  library.profiles[0].id = id;
  // A fixed instant rather than the current time keeps two libraries with the same id equal.
  library.profiles[0].created_at = Instant(std::chrono::microseconds(5));
  library.selected_profile_id = std::move(id);
  return library;
}

// Compact dump, which for valid UTF-8 is the same text the store sends, so arguments can be
// compared exactly.
std::string Text(const ClientLibrary& library) { return library.ToJson().dump(); }

class ClientProfileStoreTest : public testing::ScriptedNativeSideTest {
 protected:
  ui::testing::ScriptedChannel& session() { return Native(rpc::kSessionChannel); }
  // Made anew for each test, so no failed read carries over from one test to the next.
  ClientProfileStore store_{messenger()};
};

// One reply to "read" and what must follow from it. `reply` is ignored when `fails` is set;
// `library` chooses between LibraryWith("a") and the empty library as the expected result.
struct ReadCase {
  const char* name;
  Value reply;
  bool fails;  // a channel error instead of the reply
  bool library;
  bool read_failed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class StoreRead : public ClientProfileStoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StoreRead, GivesTheLibraryOrTheEmptyOneAndRemembersAFailure) {
  const ReadCase& c = GetParam();
  if (c.fails) {
    session().Fail("read", "storage_read_failed", "Не удалось расшифровать сохранённые профили.");
  } else {
    session().Reply("read", c.reply);
  }
  const ClientLibrary library = Resolve(store_.Read());
  EXPECT_EQ(library, c.library ? LibraryWith("a") : ClientLibrary::Empty());
  EXPECT_EQ(store_.ReadFailed(), c.read_failed);
}

// The first three rows leave saving allowed, the other five block it. "[1]" parses as JSON and
// fails only the object check, while Value(5) fails earlier because it is not a string.
INSTANTIATE_TEST_SUITE_P(
    Replies, StoreRead,
    ::testing::Values(ReadCase{"NothingStored", Value(), false, false, false},
                      ReadCase{"BlankText", " \n", false, false, false},
                      ReadCase{"StoredLibrary", Text(LibraryWith("a")), false, true, false},
                      ReadCase{"NotJson", "{profiles", false, false, true},
                      ReadCase{"NotAnObject", "[1]", false, false, true},
                      ReadCase{"OtherFormat", R"({"format": "old", "profiles": []})", false, false,
                               true},
                      ReadCase{"NotAText", Value(5), false, false, true},
                      ReadCase{"ChannelError", Value(), true, false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClientProfileStoreTest, ReadGivesUpAfterTwoSecondsAndThenRefusesEverySave) {
  HeldCalls held;
  session().On("read", held.script());
  auto read = store_.Read();
  // Stopping at 1999 ms and then adding 1 ms pins the limit to 2 s from both sides.
  Advance(1999ms);
  EXPECT_FALSE(read.is_completed());
  Advance(1ms);
  EXPECT_EQ(Resolve(read), ClientLibrary::Empty());
  EXPECT_TRUE(store_.ReadFailed());
  // The real reply arrives after the time-out; it must not clear the failure, since the caller
  // already got the empty library.
  held.Succeed(0, Text(LibraryWith("late")));
  Settle();
  EXPECT_TRUE(store_.ReadFailed());

  auto save = store_.Save(LibraryWith("b"));
  Settle();
  try {
    ui::testing::OutcomeOf(save);
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(),
              "Не удалось прочитать защищённое хранилище Linux. Перезапустите приложение.");
  }
  // A count of one shows that the refused save never reached the channel.
  EXPECT_EQ(CallsOn(rpc::kSessionChannel).size(), 1u);  // the read only
}

TEST_F(ClientProfileStoreTest, SaveSendsTheLibraryTextAndPassesFailuresOn) {
  session().Reply("save", Value());
  Resolve(store_.Save(LibraryWith("a")));
  EXPECT_EQ(CallsOn(rpc::kSessionChannel).back().arguments, Value(Text(LibraryWith("a"))));

  session().Fail("save", "storage_failed", "Не удалось безопасно сохранить профили");
  auto failed = store_.Save(LibraryWith("b"));
  Settle();
  EXPECT_EQ(ErrorCodeOf(failed), "storage_failed");
}

TEST_F(ClientProfileStoreTest, SavesGoOutOneAtATimeAndOnlyTheNewestWaitingTextIsSent) {
  HeldCalls held;
  // Held calls stay unanswered until Succeed or Fail names their index, which lets saves pile up
  // behind the first.
  session().On("save", held.script());
  auto first = store_.Save(LibraryWith("1"));
  Settle();
  auto second = store_.Save(LibraryWith("2"));
  auto third = store_.Save(LibraryWith("3"));
  Settle();
  ASSERT_EQ(held.size(), 1u);  // the others wait for the one in flight
  EXPECT_EQ(held.arguments(0), Value(Text(LibraryWith("1"))));

  held.Succeed(0);
  Settle();
  EXPECT_TRUE(first.is_completed());
  EXPECT_FALSE(second.is_completed());
  // Library "2" is never sent: "3" replaced its text while "1" was in flight, and both callers now
  // depend on this second call.
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held.arguments(1), Value(Text(LibraryWith("3"))));

  // A save made now waits again; the one in flight decides the outcome of both waiters.
  auto fourth = store_.Save(LibraryWith("4"));
  held.Fail(1, "storage_failed", "Не удалось безопасно сохранить профили");
  Settle();
  EXPECT_EQ(ErrorCodeOf(second), "storage_failed");
  EXPECT_EQ(ErrorCodeOf(third), "storage_failed");
  // A failed save does not stop the loop, so the fourth library still goes out.
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held.arguments(2), Value(Text(LibraryWith("4"))));
  held.Succeed(2);
  Settle();
  EXPECT_NO_THROW(ui::testing::OutcomeOf(fourth));

  // Nothing in flight: the next save goes out at once.
  auto fifth = store_.Save(LibraryWith("5"));
  Settle();
  // Shows that the loop cleared its sending mark when it ended; otherwise this save would wait
  // with nobody to send it.
  EXPECT_EQ(held.size(), 4u);
  held.Succeed(3);
  Settle();
  EXPECT_TRUE(fifth.is_completed());
}

}  // namespace
}  // namespace lumitrove::app
