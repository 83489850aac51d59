/*
 * Checks lookups in the registry: what an empty one gives, which duplicate wins, and that
 * replacing a library affects only the registry it was set on.
 */
#include "app/core/gateways/client_runtime_registry.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

TEST(ClientRuntimeRegistry, StartsEmptyAndFindsTheFirstProfileOfTheCurrentLibrary) {
  ClientRuntimeRegistry registry;
  EXPECT_EQ(registry.library(), ClientLibrary::Empty());
  EXPECT_FALSE(registry.ProfileById("a"));

  ClientLibrary library;
  // The ids are a, b, a, and only the names differ between the two duplicates, so the name reveals
  // which one was found.
  library.profiles.resize(3);
  library.profiles[0].id = "a";
  library.profiles[0].name = "first";
  library.profiles[1].id = "b";
  library.profiles[2].id = "a";
  library.profiles[2].name = "second";
  registry.SetLibrary(library);
  ASSERT_TRUE(registry.ProfileById("a"));
  EXPECT_EQ(registry.ProfileById("a")->name, "first");
  // Ids are compared with case.
  EXPECT_FALSE(registry.ProfileById("A"));

  registry.SetLibrary(ClientLibrary::Empty());
  // "b" was in the previous library, so this shows replacement rather than merging.
  EXPECT_FALSE(registry.ProfileById("b"));
}

TEST(ClientRuntimeRegistry, EachRegistryHoldsItsOwnLibrary) {
  ClientLibrary library;
  library.profiles.resize(1);
  library.profiles[0].id = "a";
  ClientRuntimeRegistry first;
  first.SetLibrary(library);

  // A second application root (or the next test case) starts from nothing.
  const ClientRuntimeRegistry second;
  EXPECT_EQ(second.library(), ClientLibrary::Empty());
  EXPECT_FALSE(second.ProfileById("a"));
  // Making the second registry left the first one's library alone.
  EXPECT_TRUE(first.ProfileById("a"));
}

}  // namespace
}  // namespace lumitrove::app
