/*
 * Checks when a ticket counts as the latest and when two tickets are equal. Tickets share their
 * owner's state and carry a run number, so a ticket goes stale when the owner's number moves on,
 * or when the owner stops or is destroyed. The table's cases each act on a fresh owner and return
 * the ticket to test.
 */
#include "ui/async/latest_only.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lumitrove::ui {
namespace {

using Ticket = LatestOnly::Ticket;

TEST(LatestOnlyTest, OnlyTheLatestRunsTicketIsLatestUntilItsOwnerStops) {
  struct Case {
    const char* name;
    // What happens to an owner; returns the ticket whose standing is checked.
    std::function<Ticket(LatestOnly&)> act;
    bool latest;
  };
  // An owner starts at number 0, so Current gives ticket 0, which is the latest before any run has
  // started.
  const Case cases[] = {
      {"a new run", [](LatestOnly& l) { return l.Next(); }, true},
      {"a run superseded by the next",
       [](LatestOnly& l) {
         Ticket first = l.Next();
         (void)l.Next();
         return first;
       },
       false},
      {"the current run before any started", [](LatestOnly& l) { return l.Current(); }, true},
      {"the current run, asked for twice",
       [](LatestOnly& l) {
         Ticket current = l.Current();
         (void)l.Current();
         return current;
       },
       true},
      {"the current run once the next started",
       [](LatestOnly& l) {
         Ticket current = l.Current();
         (void)l.Next();
         return current;
       },
       false},
      {"a run taken before an invalidation",
       [](LatestOnly& l) {
         Ticket run = l.Next();
         // Next gave number 1 and this moves the owner to 2, so the ticket no longer matches.
         l.Invalidate();
         return run;
       },
       false},
      {"the current run after an invalidation",
       [](LatestOnly& l) {
         l.Invalidate();
         return l.Current();
       },
       true},
      {"a run taken before the owner stopped",
       [](LatestOnly& l) {
         Ticket run = l.Next();
         l.Stop();
         return run;
       },
       false},
      {"a run started after the owner stopped",
       [](LatestOnly& l) {
         l.Stop();
         return l.Next();
       },
       false},
      {"the current run after the owner stopped",
       [](LatestOnly& l) {
         l.Stop();
         // The number still moves to 1 and Current takes 1; the stop flag alone makes the ticket
         // stale.
         l.Invalidate();
         return l.Current();
       },
       false},
      {"a ticket of no run", [](LatestOnly&) { return Ticket(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LatestOnly owner;
    EXPECT_EQ(c.act(owner).IsLatest(), c.latest);
  }
}

TEST(LatestOnlyTest, ATicketThatOutlivesItsOwnerIsStale) {
  auto owner = std::make_unique<LatestOnly>();
  const Ticket run = owner->Next();
  const Ticket copy = run;
  ASSERT_TRUE(copy.IsLatest());
  owner.reset();
  // The tickets share ownership of the state, so it is still there to read, with the stop flag the
  // destructor set.
  EXPECT_FALSE(run.IsLatest());
  EXPECT_FALSE(copy.IsLatest());
}

TEST(LatestOnlyTest, TicketsAreEqualForTheSameRunOfTheSameOwner) {
  LatestOnly owner;
  LatestOnly other;
  const Ticket first = owner.Next();
  EXPECT_EQ(first, owner.Current());
  // Both tickets carry number 1; their different state pointers make them unequal.
  EXPECT_NE(first, other.Next()) << "the same run number of another owner";
  const Ticket second = owner.Next();
  EXPECT_NE(first, second);
  EXPECT_EQ(second, Ticket(second));
  EXPECT_EQ(Ticket(), Ticket());
  EXPECT_NE(Ticket(), owner.Current());
}

}  // namespace
}  // namespace lumitrove::ui
