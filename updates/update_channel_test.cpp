/*
 * Tests the update channel from a method call down to the privileged install, with each outside
 * party replaced by a local one. Requests go through HandleUpdate against a temporary data
 * directory, a manifest the test can edit and an installer that only records paths. A refusal is
 * compared by error code and user message, so two checks that share a code are still told apart.
 * RunPrivilegedInstall is tested apart from that, by running real shell scripts in the place of
 * pkexec; those tests need root and are skipped without it.
 */
#include "updates/update_channel.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

#include "broker/testing/test_dir.h"
#include "common/testing/test_files.h"
#include "net/digest.h"
#include "updates/testing/update_test_package.h"

namespace lumitrove::updates {
namespace {

// Must equal the host in the feed's url: the manifest check refuses an address on another host, as
// the "foreign address" case shows.
constexpr char kHost[] = "service.lumitrove.test";

using common::testing::WriteFile;
using net::Sha256Hex;
using Json = nlohmann::ordered_json;

// The user's data directory with its package directory, a store with a key in memory, the
// feed the root worker would answer with, and a recording privileged install.
class UpdateChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string data = dir_.path() + "/data";
    std::filesystem::create_directories(data);
    // The load callback succeeds with an empty optional, which is "no key yet" and not a failure,
    // and the store callback accepts a key without keeping it.
    broker::Keyring keyring;
    keyring.load = []() -> base::Result<std::optional<std::string>> {
      return std::optional<std::string>();
    };
    keyring.store = [](const std::string&) { return base::Ok(); };
    store_ = broker::SecureStore::OpenAt(data, keyring);
    deps_.store = store_.get();
    // Only the data directory exists at this point. The package directory is left for
    // updateCacheDir to create, so tests that write packages call PrepareDir first.
    deps_.package_dir = data + "/updates";
    deps_.service_host = kHost;
    package_ = "a package of the version 63";
    // Describes package_ exactly: 27 bytes and their digest. The version code 63 is one above the
    // running 62; a feed that offers 62 is refused.
    feed_ = {{"versionCode", 63},
             {"sizeBytes", package_.size()},
             {"sha256", Sha256Hex(package_)},
             {"url", "https://service.lumitrove.test/downloads/lumitrove-63.deb"}};
    // Reads feed_ at the time of the call, so a test may edit the feed after SetUp. The manifest
    // travels as JSON text inside the "body" string of the outer JSON, hence the two dumps.
    deps_.physical_request = [this](const base::Context&, const std::string& channel,
                                    const std::string& method,
                                    const rpc::RawJson&) -> base::Result<rpc::RawJson> {
      EXPECT_EQ(channel, "lumitrove/linux-update");
      EXPECT_EQ(method, "fetchManifest");
      return rpc::RawJson{Json{{"statusCode", 200}, {"body", feed_.dump()}}.dump()};
    };
    // Reached only once the path, manifest, size and digest checks have passed, so an empty
    // installs_ shows that the request stopped before the installer.
    deps_.run_privileged_install = [this](const base::Context&, const std::string& path) {
      installs_.push_back(path);
      return base::Ok();
    };
  }

  // The reply read back as JSON.
  base::Result<Json> Call(const std::string& method, const std::string& args) {
    auto reply = HandleUpdate({}, method, args, deps_);
    if (!reply) return std::move(reply).error();
    return Json::parse(reply->text);
  }
  // Uses the current package_dir, so a test that redirects the directory must do so before it
  // builds paths.
  std::string Package(const std::string& name) { return deps_.package_dir + "/" + name; }
  std::string PathArgs(const std::string& path) { return Json{{"path", path}}.dump(); }
  // A failed assertion here leaves only this helper; the calling test carries on.
  void PrepareDir() { ASSERT_TRUE(Call("updateCacheDir", "")); }

  // Members are destroyed in reverse order: the store closes before its directory object goes, and
  // deps_, which holds a plain pointer to the store, goes before both.
  broker::testing::TestDir dir_;
  std::unique_ptr<broker::SecureStore> store_;
  UpdateChannelDeps deps_;
  std::string package_;
  Json feed_;
  std::vector<std::string> installs_;
};

// The first check is an assertion because a successful result has no error to read; it returns to
// the test, which then goes on to its next case.
void ExpectRecord(const base::Result<Json>& r, const char* code, const char* message,
                  const std::string& label) {
  ASSERT_FALSE(r) << label;
  EXPECT_EQ(r.error().code(), code) << label << ": " << r.error().text();
  EXPECT_EQ(r.error().user_message(), message) << label;
}

TEST_F(UpdateChannelTest, VersionDirectoryAndUnknownMethods) {
  // The arguments are not JSON, which shows that this method answers without reading them.
  EXPECT_EQ(*Call("currentVersion", "garbage"),
            (Json{{"versionName", "1.1.54"}, {"versionCode", 62}}));
  auto dir = Call("updateCacheDir", "");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, deps_.package_dir);
  struct stat st {};
  ASSERT_EQ(::stat(deps_.package_dir.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-ID and sticky bits, so the mode must be 0700
  // exactly. The handler's own chmod gives that result under any umask.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ExpectRecord(Call("removeEverything", ""), "unsupported", "Действие обновления недоступно",
               "unknown");
  // The parent of this directory becomes a regular file on the next line, so creating it fails
  // even for root, whom permissions would not stop.
  deps_.package_dir = dir_.path() + "/file/updates";
  WriteFile(dir_.path() + "/file", "");
  ExpectRecord(Call("updateCacheDir", ""), "storage_failed",
               "Не удалось безопасно сохранить данные", "not creatable");
}

TEST_F(UpdateChannelTest, PreferencesAreKeptAsTextWithinTheirLimit) {
  EXPECT_EQ(*Call("readUpdatePreferences", ""), "");
  // Exactly the limit, which is still accepted. It counts the decoded text: the JSON argument is
  // 131074 bytes long with its quotes, yet passes.
  std::string largest(131072, 'p');
  ASSERT_TRUE(Call("writeUpdatePreferences", Json(largest).dump()));
  EXPECT_EQ(*Call("readUpdatePreferences", ""), largest);
  ExpectRecord(Call("writeUpdatePreferences", Json(largest + "p").dump()), "invalid_request",
               "Слишком большие настройки обновления", "too large");
  ExpectRecord(Call("writeUpdatePreferences", "{}"), "invalid_request",
               "Недопустимый текст запроса", "not a string");
  // Both refusals return before the store is changed, so the earlier text must still be there.
  EXPECT_EQ(*Call("readUpdatePreferences", ""), largest);
}

TEST_F(UpdateChannelTest, PathsOutsideThePackageDirectoryAreRefusedBeforeOpening) {
  PrepareDir();
  // The same valid package is put at several places, so a refusal below comes from the path and
  // not from a missing file or its content.
  WriteFile(Package("lumitrove-63.deb"), package_);
  std::filesystem::create_directories(Package("sub"));
  WriteFile(Package("sub/lumitrove-63.deb"), package_);
  WriteFile(dir_.path() + "/lumitrove-63.deb", package_);
  // The link points to a valid package in the right directory, which leaves the link itself as the
  // only ground for refusal.
  ASSERT_EQ(::symlink(Package("lumitrove-63.deb").c_str(), Package("lumitrove-link.deb").c_str()),
            0);
  struct Case {
    std::string label;
    std::string args;
    const char* message;
  } cases[] = {
      {"in a subdirectory", PathArgs(Package("sub/lumitrove-63.deb")), "Неверный файл обновления"},
      {"outside through ..", PathArgs(Package("../../lumitrove-63.deb")),
       "Неверный файл обновления"},
      {"relative", PathArgs("lumitrove-63.deb"), "Неверный файл обновления"},
      {"other name", PathArgs(Package("other-63.deb")), "Неверный файл обновления"},
      {"no path", "{}", "Неверный файл обновления"},
      {"path not a string", R"({"path":7})", "Неверный файл обновления"},
      {"symbolic link", PathArgs(Package("lumitrove-link.deb")), "Неверный путь обновления"},
  };
  // Both methods resolve the path before doing anything else, so each case must give the same
  // record from either; installUpdate does not even get to fetch the manifest.
  for (const auto& c : cases) {
    ExpectRecord(Call("sha256File", c.args), "update_file_invalid", c.message, c.label);
    ExpectRecord(Call("installUpdate", c.args), "update_file_invalid", c.message, c.label);
  }
  // A list fails while the arguments are decoded, hence invalid_request, whereas an object without
  // "path" reads as the empty path and fails as an invalid file.
  ExpectRecord(Call("sha256File", "[]"), "invalid_request", "Недопустимые параметры", "list");
  EXPECT_TRUE(installs_.empty());
}

TEST_F(UpdateChannelTest, HashesAPackage) {
  PrepareDir();
  // The name is checked in lower case but the file is opened as spelled, so an upper-case package
  // is accepted.
  WriteFile(Package("LUMITROVE-63.DEB"), package_);
  EXPECT_EQ(*Call("sha256File", PathArgs(Package("LUMITROVE-63.DEB"))), Sha256Hex(package_));
  ExpectRecord(Call("sha256File", PathArgs(Package("lumitrove-64.deb"))), "update_file_missing",
               "Файл обновления не найден", "missing");
}

// A home reached through a symbolic link (/home -> /data/home): the package directory the
// application was given, and the packages in it, are taken through the link, and the installer
// is handed the path the link leads to.
TEST_F(UpdateChannelTest, PackageDirectoryReachedThroughASymbolicLink) {
  // The test directory may itself lie behind a link, so it is resolved first; the handler's
  // realpath gives a path without links.
  std::string real_dir = std::filesystem::canonical(dir_.path()).string() + "/data/updates";
  std::string link = dir_.path() + "/home";
  ASSERT_EQ(::symlink((dir_.path() + "/data").c_str(), link.c_str()), 0);
  // Has to come before PrepareDir and Package, which both read it; the directory is then created
  // through the link.
  deps_.package_dir = link + "/updates";
  PrepareDir();
  std::string path = Package("lumitrove-63.deb");
  WriteFile(path, package_);
  EXPECT_EQ(*Call("sha256File", PathArgs(path)), Sha256Hex(package_));
  auto installed = Call("installUpdate", PathArgs(path));
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(installs_, std::vector<std::string>{real_dir + "/lumitrove-63.deb"});
  // Named by the directory the link leads to, it is the same package.
  EXPECT_EQ(*Call("sha256File", PathArgs(real_dir + "/lumitrove-63.deb")), Sha256Hex(package_));
  // The parent resolves to data, one level above data/updates. No such file exists either, so the
  // code also shows that the directory is compared before the file is looked for.
  ExpectRecord(Call("sha256File", PathArgs(link + "/lumitrove-63.deb")), "update_file_invalid",
               "Неверный файл обновления", "beside the package directory");
}

TEST_F(UpdateChannelTest, HashesOnlyRegularFiles) {
  PrepareDir();
  // Each would hash as something else than a package: a pipe no writer opens as the digest of
  // nothing (or a wait for a writer), the null device likewise, a directory as a read failure.
  struct Case {
    const char* label;
    std::string name;
    // Returns 0 on success, as the system calls it wraps do.
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"named pipe", "lumitrove-63.deb",
       [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
      {"directory", "lumitrove-64.deb",
       [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }},
      {"null device", "lumitrove-65.deb",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)); }},
  };
  for (const auto& c : cases) {
    // Creating a device node needs privilege, so that case alone may be skipped; a failure to make
    // the pipe or the directory ends the test.
    if (c.make(Package(c.name)) != 0) {
      ASSERT_STREQ(c.label, "null device") << "only a device needs root";
      continue;
    }
    ExpectRecord(Call("sha256File", PathArgs(Package(c.name))), "update_file_invalid",
                 "Не удалось проверить файл обновления", c.label);
  }
}

TEST_F(UpdateChannelTest, InstallChecksThePackageAgainstTheManifest) {
  PrepareDir();
  std::string path = Package("lumitrove-63.deb");
  // The cases follow the order of the checks. Dropping one byte leaves 26 of 27 and fails on size;
  // 27 letters x pass the size check and fail on the digest. With version 64 in the feed the file
  // name no longer fits, which is found before the file is opened.
  struct Case {
    std::string label;
    std::string content;
    std::function<void(Json&)> feed;
    const char* code;  // nullptr: installed
    const char* message;
  } cases[] = {
      {"matches", package_, [](Json&) {}, nullptr, nullptr},
      {"one byte short", package_.substr(1), [](Json&) {}, "update_file_invalid",
       "Размер файла обновления не совпал"},
      {"other content", std::string(package_.size(), 'x'), [](Json&) {}, "update_file_invalid",
       "Проверка целостности обновления не пройдена"},
      {"other version", package_, [](Json& f) { f["versionCode"] = 64; }, "update_file_invalid",
       "Файл не соответствует версии обновления"},
      {"current version", package_, [](Json& f) { f["versionCode"] = 62; },
       "update_manifest_invalid", "Версия обновления не подтверждена"},
      {"foreign address", package_,
       [](Json& f) { f["url"] = "https://elsewhere.test/downloads/lumitrove-63.deb"; },
       "update_manifest_invalid", "Недопустимый файл обновления"},
  };
  // Each case edits feed_ in place, so every round starts again from this copy.
  Json valid = feed_;
  for (const auto& c : cases) {
    installs_.clear();
    feed_ = valid;
    c.feed(feed_);
    WriteFile(path, c.content);
    auto r = Call("installUpdate", PathArgs(path));
    if (c.code == nullptr) {
      ASSERT_TRUE(r) << c.label << ": " << r.error().text();
      EXPECT_EQ(*r, Json(nullptr));
      EXPECT_EQ(installs_, std::vector<std::string>{path});
    } else {
      ExpectRecord(r, c.code, c.message, c.label);
      EXPECT_TRUE(installs_.empty()) << c.label;
    }
  }
  feed_ = valid;
  // The path is still valid, so the request gets as far as the fetch, whose error must come back
  // unchanged.
  deps_.physical_request = [](const base::Context&, const std::string&, const std::string&,
                              const rpc::RawJson&) -> base::Result<rpc::RawJson> {
    return base::Error::User("network_unavailable", "Нет физической сети для проверки обновления");
  };
  ExpectRecord(Call("installUpdate", PathArgs(path)), "network_unavailable",
               "Нет физической сети для проверки обновления", "worker error");
}

// ---- pkexec ----

// A stand-in for pkexec and the installed broker: root-owned scripts in a root-owned
// directory, so they pass the installed-executable check.
class PrivilegedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the executables must be root-owned";
    ::chmod(dir_.path().c_str(), 0755);
    options_.pkexec = dir_.path() + "/pkexec";
    options_.broker = dir_.path() + "/LumitroveBroker";
    // Has to exist and pass the executable check, but is not run: the pkexec scripts in these
    // tests do not execute their arguments.
    WriteFile(options_.broker, "#!/bin/sh\nexit 0\n", 0755);
  }
  void Pkexec(const std::string& body, mode_t mode = 0755) {
    WriteFile(options_.pkexec, "#!/bin/sh\n" + body + "\n", mode);
  }
  broker::testing::TestDir dir_;
  PrivilegedInstallOptions options_;
};

// Joins code and message into one string, so a single comparison covers both.
std::string Outcome(const base::Status& s) {
  return s ? "ok" : s.error().code() + ": " + s.error().user_message();
}

TEST_F(PrivilegedInstallTest, MapsTheInstallerOutcome) {
  std::string args = dir_.path() + "/args";
  const std::string kFailed = "installer_failed: Не удалось установить обновление";
  // Exit codes 0, 126 and 127 decide the outcome without a look at the output. Otherwise a record
  // counts only if its code is on the passed list, which storage_failed is not. Of the 20000
  // blanks 16385 are kept, one over the limit, so that reply is dropped; a killed script has no
  // exit code and leaves no record.
  struct Case {
    const char* label;
    std::string body;
    std::string outcome;
  } cases[] = {
      {"installed", "echo \"$@\" > " + args + "\necho '{\"id\":1,\"result\":true}'", "ok"},
      {"dismissed", "exit 126", "installer_cancelled: Установка отменена"},
      {"refused", "exit 127", "installer_cancelled: Установка отменена"},
      {"installer record",
       R"(echo '{"id":1,"result":null,"error":{"code":"update_file_invalid","message":"Неверный файл обновления"}}'; exit 1)",
       "update_file_invalid: Неверный файл обновления"},
      {"record not passed on",
       R"(echo '{"id":1,"result":null,"error":{"code":"storage_failed","message":"x"}}'; exit 1)",
       kFailed},
      {"no reply", "exit 1", kFailed},
      {"reply too long", "head -c 20000 /dev/zero | tr '\\0' ' '; exit 1", kFailed},
      {"killed", "kill -KILL $$", kFailed},
  };
  for (const auto& c : cases) {
    Pkexec(c.body);
    EXPECT_EQ(Outcome(RunPrivilegedInstall({}, "/p/lumitrove-63.deb", options_)), c.outcome)
        << c.label;
  }
  // Only the first case writes this file, so it still holds that call's arguments after the loop.
  std::ifstream in(args);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, options_.broker + " --install-update --source /p/lumitrove-63.deb");
}

TEST_F(PrivilegedInstallTest, RefusesExecutablesOthersCouldReplace) {
  // Writable by the group. The script would exit 0 and give "ok" if it ran, so the outcome shows
  // it was not started.
  Pkexec("exit 0", 0775);
  EXPECT_EQ(Outcome(RunPrivilegedInstall({}, "/p/lumitrove-63.deb", options_)),
            "installer_cancelled: Установка недоступна на этом устройстве");
  // Puts back an acceptable pkexec, so that the missing broker is the only reason left to refuse.
  Pkexec("exit 0");
  options_.broker = dir_.path() + "/missing";
  EXPECT_EQ(Outcome(RunPrivilegedInstall({}, "/p/lumitrove-63.deb", options_)),
            "installer_cancelled: Установка недоступна на этом устройстве");
}

TEST_F(PrivilegedInstallTest, AnEndedRequestClosesTheInstallersInput) {
  std::string seen = dir_.path() + "/seen";
  // The installer treats the end of its input as a cancellation and says so.
  Pkexec("cat > /dev/null; echo closed > " + seen + "; exit 1");
  // After these 200 ms the input is closed and the script gets up to three more seconds to end.
  // That wait lets the file be written before the call returns; the script's exit code 1 no longer
  // affects the answer.
  base::Context ctx = base::Context().WithTimeout(std::chrono::milliseconds(200));
  EXPECT_EQ(Outcome(RunPrivilegedInstall(ctx, "/p/lumitrove-63.deb", options_)),
            "installer_failed: Ожидание установки прервано. Проверьте версию перед повторной "
            "установкой");
  std::ifstream in(seen);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "closed");
}

}  // namespace
}  // namespace lumitrove::updates
