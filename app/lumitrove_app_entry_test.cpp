/*
 * Loads the built application library at run time, looks up its exported start function and checks
 * that it answers 1 for a null host, for an API version one below or one above the header's, and
 * for a host of the right version whose other fields are all zero.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "ui/engine/app_entry.h"

namespace {

// The library as the host loads it, from its built location.
class AppLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NODELETE keeps the code and statics mapped after dlclose, so the deleter below gives
    // back only the handle.
    library_.reset(::dlopen(LUMITROVE_APP_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    ASSERT_NE(library_, nullptr) << ::dlerror();
    start_ =
        reinterpret_cast<LumitroveAppStartFn>(::dlsym(library_.get(), LUMITROVE_APP_ENTRY_SYMBOL));
  }

  std::unique_ptr<void, int (*)(void*)> library_{nullptr, &::dlclose};
  LumitroveAppStartFn start_ = nullptr;
};

TEST_F(AppLibraryTest, ExportsTheVersionedEntryAndRefusesHostsItCannotRunWith) {
  ASSERT_NE(start_, nullptr);
  struct Case {
    const char* name;
    uint32_t version;
  };
  for (const Case& c : {Case{"older host", LUMITROVE_APP_API_VERSION - 1},
                        Case{"newer host", LUMITROVE_APP_API_VERSION + 1},
                        Case{"no container", LUMITROVE_APP_API_VERSION}}) {
    LumitroveAppHost host{};
    host.api_version = c.version;
    EXPECT_EQ(start_(&host), 1) << c.name;
  }
  EXPECT_EQ(start_(nullptr), 1);
}

}  // namespace
