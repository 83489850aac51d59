/*
 * Checks the path layout against a fixed directory and against the test binary's own, then that
 * Engine::Run returns false when the library path is empty, names no file or names a library
 * without the application entry.
 */
#include "ui/engine/project.h"

#include <gtest/gtest.h>

#include "ui/engine/engine.h"

namespace lumitrove::ui {
namespace {

TEST(ProjectTest, ApplicationAndAssetsLiveBesideTheExecutable) {
  Project p = Project::Beside("/usr/lib/lumitrove");
  EXPECT_EQ(p.app_library, "/usr/lib/lumitrove/lib/lumitrove-app.so");
  EXPECT_EQ(p.assets_dir, "/usr/lib/lumitrove/data/assets");

  std::string dir = ExecutableDirectory();
  // Default gives empty paths for an empty directory, so the comparison below needs a real one.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(Project::Default().app_library, dir + "/lib/lumitrove-app.so");
}

TEST(ProjectTest, NoDirectoryLoadsNothing) {
  Project p = Project::Beside("");
  EXPECT_TRUE(p.app_library.empty());
  EXPECT_TRUE(p.assets_dir.empty());
  EXPECT_FALSE(Engine(p).Run(nullptr, [] {}));
}

TEST(ProjectTest, MissingOrForeignLibraryDoesNotStart) {
  // The C library exists but has no application entry.
  for (const char* library : {"/nonexistent/lumitrove-app.so", "libc.so.6"}) {
    EXPECT_FALSE(Engine(Project{library, "/tmp"}).Run(nullptr, [] {})) << library;
  }
}

}  // namespace
}  // namespace lumitrove::ui
