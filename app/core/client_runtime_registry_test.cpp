/*
 * Checks what a lookup by id gives for an empty library, a repeated id, an id in another case and
 * an id that is gone after the library is replaced.
 */
#include "app/core/client_runtime_registry.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

TEST(ClientRuntimeRegistry, StartsEmptyAndFindsTheFirstProfileOfTheCurrentLibrary) {
  ClientRuntimeRegistry registry;
  EXPECT_EQ(registry.library(), ClientLibrary::empty());
  EXPECT_FALSE(registry.profileById("a"));

  ClientLibrary library;
  library.profiles.resize(3);
  library.profiles[0].id = "a";
  library.profiles[0].name = "first";
  library.profiles[1].id = "b";
  // Repeats the id of the first profile on purpose: only the names tell which one the lookup
  // returned.
  library.profiles[2].id = "a";
  library.profiles[2].name = "second";
  registry.SetLibrary(library);
  ASSERT_TRUE(registry.profileById("a"));
  EXPECT_EQ(registry.profileById("a")->name, "first");
  // Ids are compared exactly, so case matters.
  EXPECT_FALSE(registry.profileById("A"));

  registry.SetLibrary(ClientLibrary::empty());
  EXPECT_FALSE(registry.profileById("b"));
}

TEST(ClientRuntimeRegistry, EachRegistryHoldsItsOwnLibrary) {
  ClientLibrary library;
  library.profiles.resize(1);
  library.profiles[0].id = "a";
  ClientRuntimeRegistry first;
  first.SetLibrary(library);

  // A second application root (or the next test case) starts from nothing.
  const ClientRuntimeRegistry second;
  EXPECT_EQ(second.library(), ClientLibrary::empty());
  EXPECT_FALSE(second.profileById("a"));
  EXPECT_TRUE(first.profileById("a"));
}

}  // namespace
}  // namespace lumitrove::app
