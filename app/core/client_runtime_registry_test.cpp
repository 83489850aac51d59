#include "app/core/client_runtime_registry.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

TEST(ClientRuntimeRegistry, StartsEmptyAndFindsTheFirstProfileOfTheCurrentLibrary) {
  EXPECT_EQ(ClientRuntimeRegistry::library(), ClientLibrary::empty());
  EXPECT_FALSE(ClientRuntimeRegistry::profileById("a"));

  ClientLibrary library;
  library.profiles.resize(3);
  library.profiles[0].id = "a";
  library.profiles[0].name = "first";
  library.profiles[1].id = "b";
  library.profiles[2].id = "a";
  library.profiles[2].name = "second";
  ClientRuntimeRegistry::setLibrary(library);
  ASSERT_TRUE(ClientRuntimeRegistry::profileById("a"));
  EXPECT_EQ(ClientRuntimeRegistry::profileById("a")->name, "first");
  EXPECT_FALSE(ClientRuntimeRegistry::profileById("A"));

  ClientRuntimeRegistry::setLibrary(ClientLibrary::empty());
  EXPECT_FALSE(ClientRuntimeRegistry::profileById("b"));
}

}  // namespace
}  // namespace lumitrove::app
