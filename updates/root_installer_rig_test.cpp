/*
 * Drives the root installer from its checks on the source path down to a real dpkg, mostly as root
 * and inside temporary directories. The installer tests build one signed-for-by-digest package,
 * hand InstallRootUpdate a set of fakes that individual tests replace before the call, and then
 * look at the returned record, at what reached dpkg and at what was left in staging. The reply
 * tests wrap the same setup in pipes for the cancel input and the reply line. The dpkg tests run
 * in private mount namespaces, where a script or an overlay stands in for the system's own files,
 * and the last test starts the broker program itself.
 */
#include "updates/root_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/testing/files.h"
#include "common/testing/test_files.h"
#include "net/digest.h"
#include "tests/rigs/rig.h"
#include "updates/testing/private_system_rig.h"
#include "updates/testing/update_test_package.h"

namespace lumitrove::updates {
namespace {

using base::testing::ReadFile;

constexpr char kHost[] = "service.lumitrove.test";
// A plain number serves as the user, since chown and PKEXEC_UID take numeric ids and no account of
// that id has to exist.
constexpr uid_t kUser = 4242;

// A macro because GTEST_SKIP returns from the function it is written in. Used inside SetUp it ends
// that SetUp, and gtest then leaves out the test body.
#define REQUIRE_ROOT()                                                        \
  do {                                                                        \
    if (::geteuid() != 0) GTEST_SKIP() << "the installer's checks need root"; \
  } while (0)

using common::testing::WriteFile;
using net::Sha256Hex;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  // With an error_code a directory that cannot be opened gives an empty range instead of an
  // exception. A check for "no entries" therefore also holds when the staging directory was not
  // created at all.
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(e.path().filename());
  }
  return names;
}

// A package the user downloaded, the feed that describes it, and a staging directory below a
// root-owned parent; dpkg replaced by a recorder.
class InstallerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_ROOT();
    // The product's own package, large enough for several copy chunks and a short tail.
    package_ = ReadFile(testing::BuildTestPackage(dir_.path(), kProductPackage, 200 * 1024 + 7));
    // The installer copies in 64 KiB chunks, so a package above 196608 bytes needs at least four
    // reads. This keeps the multi-chunk path covered if the package builder changes.
    ASSERT_GT(package_.size(), 3 * 64 * 1024u);
    downloads_ = dir_.File("downloads");
    ASSERT_EQ(::mkdir(downloads_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(downloads_.c_str(), kUser, kUser), 0);
    source_ = downloads_ + "/lumitrove-63.deb";
    WriteUserFile(source_, package_);
    parent_ = dir_.File("var");
    // Root owns this directory and 0755 keeps others from writing, which is what EnsureRootStaging
    // demands of a parent. The staging directory below it is not made here, so the first install
    // has to create it.
    ASSERT_EQ(::mkdir(parent_.c_str(), 0755), 0);
    deps_.service_host = kHost;
    deps_.staging_dir = parent_ + "/update-staging";
    // The feed is built anew at each fetch, so a test that changes package_ afterwards also
    // changes the size and digest the installer is told to expect.
    deps_.fetch_manifest = [this](const base::Context&) -> base::Result<std::string> {
      return Feed().dump();
    };
    // Looks at the copy at the moment dpkg would get it, because the installer removes it before
    // returning. The contents are saved rather than the path for the same reason.
    deps_.run_dpkg = [this](const base::Context&, const std::string& path) -> base::Status {
      struct stat st {};
      EXPECT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, 0u);
      installed_.push_back(ReadFile(path));
      return base::Ok();
    };
  }

  nlohmann::json Feed() const {
    return {{"versionCode", 63},
            {"sizeBytes", package_.size()},
            {"sha256", Sha256Hex(package_)},
            {"url", "https://service.lumitrove.test/downloads/lumitrove-63.deb"}};
  }

  void WriteUserFile(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    // Changes the owner of the name itself without following a symbolic link. The tests run as
    // root, so without this step the file would belong to root and fail the owner check.
    ASSERT_EQ(::lchown(path.c_str(), kUser, kUser), 0);
  }

  // Passes deps_ by reference at the time of the call, so a test changes a dependency simply by
  // assigning to it before installing.
  base::Status Install(const std::string& source, const base::Context& ctx = {}) {
    return InstallRootUpdate(ctx, source, kUser, deps_);
  }

  rigs::TempDir dir_;
  std::string package_;
  std::string downloads_;
  std::string source_;
  std::string parent_;
  InstallerDeps deps_;
  std::vector<std::string> installed_;
};

void ExpectRecord(const base::Status& status, const char* code, const char* message,
                  const std::string& label) {
  // The status converts to true on success. The fatal check leaves this helper before error() is
  // read from a success, but the calling test goes on.
  ASSERT_FALSE(status) << label;
  EXPECT_EQ(status.error().code(), code) << label << ": " << status.error().text();
  EXPECT_EQ(status.error().user_message(), message) << label;
}

TEST_F(InstallerFixture, InstallsAVerifiedRootOnlyCopyAndRemovesIt) {
  ASSERT_TRUE(Install(source_));
  ASSERT_EQ(installed_.size(), 1u);
  EXPECT_EQ(installed_[0], package_);
  struct stat st {};
  ASSERT_EQ(::lstat(deps_.staging_dir.c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so any extra
  // bit on the staging directory fails the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(Entries(deps_.staging_dir).empty());

  // The expected name in upper case passes, and the staging directory is reused as it is.
  std::string upper = downloads_ + "/LUMITROVE-63.DEB";
  WriteUserFile(upper, package_);
  EXPECT_TRUE(Install(upper));
}

// Each source breaks one rule, and the expected message shows which check caught it. The order
// matters: lumitrove-64.deb does not exist, yet the answer is about the name, so the name is
// judged before the file is opened.
TEST_F(InstallerFixture, RefusesEverySourceThatIsNotTheUsersPackage) {
  constexpr char kName[] = "Неверный файл обновления";
  constexpr char kOpen[] = "Не удалось открыть файл обновления";
  constexpr char kType[] = "Неверный размер или тип файла обновления";
  constexpr char kOwner[] = "Файл обновления принадлежит другому пользователю";
  constexpr char kCopy[] = "Проверка защищённой копии обновления не пройдена";

  // The link carries the expected name and points to the valid package, so the refusal can come
  // only from the link itself.
  ASSERT_EQ(::symlink(source_.c_str(), (dir_.File("lumitrove-63.deb")).c_str()), 0);
  ASSERT_EQ(::mkfifo((downloads_ + "/fifo").c_str(), 0600), 0);
  std::string fifo_dir = dir_.File("fifo");
  ASSERT_EQ(::mkdir(fifo_dir.c_str(), 0755), 0);
  // The pipe has the right name and owner but nobody writes to it. An ordinary blocking open for
  // reading would wait for a writer and hang the test instead of reaching the type check.
  ASSERT_EQ(::mkfifo((fifo_dir + "/lumitrove-63.deb").c_str(), 0600), 0);
  ASSERT_EQ(::lchown((fifo_dir + "/lumitrove-63.deb").c_str(), kUser, kUser), 0);
  auto user_file = [&](const std::string& sub, const std::string& content) {
    std::string d = dir_.File(sub);
    ::mkdir(d.c_str(), 0755);
    WriteUserFile(d + "/lumitrove-63.deb", content);
    return d + "/lumitrove-63.deb";
  };
  // One byte is dropped here and one is added below, so both neighbours of the size in the feed
  // are tried.
  std::string shorter = user_file("short", package_.substr(1));
  std::string longer = user_file("long", package_ + "x");
  std::string other = package_;
  // Only the last byte is replaced, so size, name and owner still match the feed and the refusal
  // has to come from the digest of the staged copy.
  other.back() = 'q';
  std::string changed = user_file("changed", other);
  std::string foreign = user_file("foreign", package_);
  ASSERT_EQ(::lchown(foreign.c_str(), kUser + 1, kUser), 0);
  // A directory under the expected package name. Root owns it, yet the expected message is the one
  // about size or type, so the type is judged before the owner.
  std::string as_dir = dir_.File("dir/lumitrove-63.deb");
  std::filesystem::create_directories(as_dir);

  struct Case {
    std::string label;
    std::string source;
    const char* message;
  } cases[] = {
      {"relative", "downloads/lumitrove-63.deb", kName},
      {"dot element", downloads_ + "/./lumitrove-63.deb", kName},
      {"dot-dot element", downloads_ + "/../downloads/lumitrove-63.deb", kName},
      {"trailing slash", source_ + "/", kName},
      {"other version", downloads_ + "/lumitrove-64.deb", kName},
      {"missing", dir_.File("missing/lumitrove-63.deb"), kOpen},
      {"symbolic link", dir_.File("lumitrove-63.deb"), kOpen},
      {"named pipe", fifo_dir + "/lumitrove-63.deb", kType},
      {"directory", as_dir, kType},
      {"one byte short", shorter, kType},
      {"one byte long", longer, kType},
      {"other owner", foreign, kOwner},
      {"other content", changed, kCopy},
  };
  for (const auto& c : cases) {
    ExpectRecord(Install(c.source), "update_file_invalid", c.message, c.label);
  }
  EXPECT_TRUE(installed_.empty());
  // The "other content" case gets as far as the staged copy before it is refused, so this also
  // shows that a failed digest check cleans up after itself.
  EXPECT_TRUE(Entries(deps_.staging_dir).empty());
}

TEST_F(InstallerFixture, ManifestFailuresComeBackUnchanged) {
  deps_.fetch_manifest = [](const base::Context&) -> base::Result<std::string> {
    return base::Error::User("network_unavailable", "Нет физической сети для проверки обновления");
  };
  ExpectRecord(Install(source_), "network_unavailable",
               "Нет физической сети для проверки обновления", "no network");
  deps_.fetch_manifest = [](const base::Context&) -> base::Result<std::string> {
    // This manifest also lacks the digest and the address, but the expected message speaks of the
    // version.
    return std::string(R"({"versionCode":62,"sizeBytes":1})");
  };
  ExpectRecord(Install(source_), "update_manifest_invalid", "Версия обновления не подтверждена",
               "old version");
  // The old manifest is still in place, yet the expected record changes to the one about root
  // rights: the effective uid is checked before the manifest's version is judged.
  deps_.euid = [] { return uid_t{1000}; };
  ExpectRecord(Install(source_), "installer_failed", "Установщик не получил права администратора",
               "not root");
  EXPECT_TRUE(installed_.empty());
}

// Each case spoils either the parent or the staging path and is tried twice: directly, for the
// internal text, and through an install, for the single record the user gets whatever the internal
// cause.
TEST_F(InstallerFixture, RefusesAnUnsafeStagingDirectory) {
  struct Case {
    std::string label;
    std::function<void(const std::string& parent, const std::string& staging)> make;
    const char* failure;  // the internal text of EnsureRootStaging
  } cases[] = {
      {"parent of another owner",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::chown(p.c_str(), kUser, 0), 0); },
       "untrusted staging parent"},
      {"parent writable by others",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::chmod(p.c_str(), 0777), 0); },
       "untrusted staging parent"},
      {"parent a symbolic link",
       [](const std::string& p, const std::string&) {
         // The real directory keeps its proper owner and mode under another name, so the link in
         // the path is the one thing wrong.
         std::string real = p + "-real";
         ASSERT_EQ(::rename(p.c_str(), real.c_str()), 0);
         ASSERT_EQ(::symlink(real.c_str(), p.c_str()), 0);
       },
       "unsafe staging parent"},
      {"parent missing",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::rmdir(p.c_str()), 0); },
       "unsafe staging parent"},
      {"staging mode 0755",
       [](const std::string&, const std::string& s) { ASSERT_EQ(::mkdir(s.c_str(), 0755), 0); },
       "unsafe staging directory"},
      {"staging of another owner",
       [](const std::string&, const std::string& s) {
         ASSERT_EQ(::mkdir(s.c_str(), 0700), 0);
         ASSERT_EQ(::chown(s.c_str(), kUser, 0), 0);
       },
       "untrusted staging owner"},
      {"staging a symbolic link",
       [](const std::string& p, const std::string& s) {
         ASSERT_EQ(::mkdir((p + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::symlink((p + "/elsewhere").c_str(), s.c_str()), 0);
       },
       "unsafe staging directory"},
      {"staging a file", [](const std::string&, const std::string& s) { WriteFile(s, "", 0700); },
       "unsafe staging directory"},
  };
  // Every case gets a parent of its own, so the changed owners, modes and links of one case cannot
  // cause the refusal expected from the next.
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string parent = dir_.File("case" + std::to_string(i));
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    std::string staging = parent + "/update-staging";
    cases[i].make(parent, staging);
    auto status = EnsureRootStaging(staging);
    ASSERT_FALSE(status) << cases[i].label;
    EXPECT_EQ(status.error().text(), cases[i].failure) << cases[i].label;
    deps_.staging_dir = staging;
    // The directory was already refused once above. Getting a refusal again shows that the first
    // call did not quietly repair it.
    ExpectRecord(Install(source_), "installer_failed",
                 "Не удалось подготовить защищённое хранилище установки", cases[i].label);
  }
  EXPECT_EQ(EnsureRootStaging("relative/staging").error().text(), "invalid staging path");
  EXPECT_EQ(EnsureRootStaging(parent_ + "/./staging").error().text(), "invalid staging path");
  // A sticky, world-writable ancestor (as /tmp) is trusted.
  ASSERT_EQ(::chmod(parent_.c_str(), 01777), 0);
  EXPECT_TRUE(EnsureRootStaging(parent_ + "/staging"));
  EXPECT_TRUE(installed_.empty());
}

TEST_F(InstallerFixture, CancellationBeforeDpkgRemovesTheInstallDirectory) {
  // The user ends the installer while it checks: the copy's first chunk sees it.
  deps_.fetch_manifest = [this](const base::Context& ctx) -> base::Result<std::string> {
    // The fetch still returns a valid manifest after cancelling, so the install passes the
    // manifest step and the cancellation is met later, in the copy.
    ctx.Cancel();
    return Feed().dump();
  };
  // The context is made with WithCancel so that the fetch has something to cancel. The caller sees
  // the record of a failed copy, not a cancellation error.
  ExpectRecord(Install(source_, base::Context().WithCancel()), "update_file_invalid",
               "Копирование пакета установки не подтверждено", "cancelled");
  EXPECT_TRUE(Entries(deps_.staging_dir).empty());
  EXPECT_TRUE(installed_.empty());
}

TEST(CopyUpdateBoundedTest, StopsAtTheLimitAndOnCancellation) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  // Nobody reads this pipe while the copy runs. Non-blocking mode turns a write into a full pipe
  // into an error instead of a hang.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::write(in[1], "0123456789", 10), 10);
  ::close(in[1]);
  // Ten bytes are waiting and the limit is 4, so the copy has to stop in the middle of the
  // available input and report 4.
  auto copied = CopyUpdateBounded({}, in[0], out[1], 4);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, 4u);
  base::Context cancelled = base::Context().WithCancel();
  cancelled.Cancel();
  // The limit of 100 is above the ten bytes ever written and the end of input would count as
  // success, so only the cancelled context can explain a failure here.
  auto stopped = CopyUpdateBounded(cancelled, in[0], out[1], 100);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), base::Error::Kind::kCanceled);
  for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

// ---- the process: PKEXEC_UID, cancellation input, the reply line ----

class ReplyFixture : public InstallerFixture {
 protected:
  void SetUp() override {
    InstallerFixture::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this test the pipes
    // would be made for a skipped test as well.
    if (IsSkipped()) return;
    ASSERT_EQ(::pipe2(reply_, O_CLOEXEC), 0);
    // The write end stays open and silent for as long as the test wants the install to go on,
    // because input or end of file on the read end cancels it.
    ASSERT_EQ(::pipe2(cancel_, O_CLOEXEC), 0);
    ::setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PKEXEC_UID");
    // Entries of -1 were not opened, or were closed earlier by the test, and are passed over.
    for (int fd : {reply_[0], reply_[1], cancel_[0], cancel_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Runs the installer and returns its exit code and everything it wrote.
  std::pair<int, std::string> Run(const std::string& source) {
    // Nothing reads the reply while the installer runs. That works because its one short line fits
    // in the pipe's buffer.
    int code = RunRootUpdate(source, deps_, cancel_[0], reply_[1]);
    ::close(reply_[1]);
    // The write end has to be closed before reading, or the loop below would wait for an end of
    // file that does not come. Marking it -1 keeps TearDown from closing a number that may since
    // belong to another file. A second run needs a new pipe.
    reply_[1] = -1;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(reply_[0], buf, sizeof(buf))) > 0;) text.append(buf, n);
    return {code, text};
  }
  int reply_[2] = {-1, -1};
  int cancel_[2] = {-1, -1};
};

TEST_F(ReplyFixture, SuccessIsOneCompactLine) {
  EXPECT_EQ(Run(source_), std::make_pair(0, std::string("{\"id\":1,\"result\":true}\n")));
}

TEST_F(ReplyFixture, AFailureIsOneLineWithItsRecord) {
  deps_.run_dpkg = [](const base::Context&, const std::string&) -> base::Status {
    return base::Error("dpkg vanished");  // an internal failure never reaches the reply
  };
  EXPECT_EQ(Run(source_),
            std::make_pair(1, std::string("{\"id\":1,\"result\":null,\"error\":{\"code\":"
                                          "\"installer_failed\",\"message\":\"Не удалось "
                                          "установить обновление\"}}\n")));
}

TEST_F(ReplyFixture, StartConditionsExitTwoWithoutAReply) {
  struct Case {
    const char* label;
    const char* uid;  // nullptr: unset
    uid_t euid;
  } cases[] = {
      {"unset", nullptr, 0},      {"root", "0", 0},           {"empty", "", 0},
      {"signed", "+4242", 0},     {"not a number", "42a", 0}, {"above 32 bits", "4294967296", 0},
      {"not root", "4242", 1000},
  };
  // The uid is read strictly: "+4242" and "42a" are refused although a lenient parser would make
  // numbers of them, and 4294967296 is 2^32, which would become 0, root, if cut to 32 bits.
  for (const auto& c : cases) {
    if (c.uid) {
      ::setenv("PKEXEC_UID", c.uid, 1);
    } else {
      ::unsetenv("PKEXEC_UID");
    }
    uid_t euid = c.euid;
    deps_.euid = [euid] { return euid; };
    // Calls the installer directly because Run would close the reply pipe. Anything a refused
    // start wrote would stay in that pipe until the final read below.
    EXPECT_EQ(RunRootUpdate(source_, deps_, cancel_[0], reply_[1]), 2) << c.label;
  }
  ::setenv("PKEXEC_UID", "4294967295", 1);
  deps_.euid = [] { return uid_t{0}; };
  auto [code, reply] = Run(source_);  // the largest uid is valid, and owns nothing here
  EXPECT_EQ(code, 1);
  EXPECT_NE(reply.find("Файл обновления принадлежит другому пользователю"), std::string::npos);
  // One newline covers the earlier cases too: the pipe is shared, so a reply from any of the
  // refused starts would add a line.
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1);
  EXPECT_TRUE(installed_.empty());
}

TEST_F(ReplyFixture, InputOrASignalCancelsTheInstall) {
  struct Case {
    const char* label;
    std::function<void(int write_end)> cancel;
  } cases[] = {
      {"input closed", [](int fd) { ::close(fd); }},
      {"a byte", [](int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }},
      {"SIGTERM", [](int) { ::kill(::getpid(), SIGTERM); }},
      {"SIGINT", [](int) { ::kill(::getpid(), SIGINT); }},
  };
  // The previous pass used up both pipes: Run closed the reply's write end, and the cancel pipe
  // was closed or may still hold a byte. Each pass therefore starts with new ones.
  for (const auto& c : cases) {
    ::close(cancel_[0]);
    if (cancel_[1] >= 0) ::close(cancel_[1]);
    ASSERT_EQ(::pipe2(cancel_, O_CLOEXEC), 0);
    if (reply_[0] >= 0) ::close(reply_[0]);
    ASSERT_EQ(::pipe2(reply_, O_CLOEXEC), 0);
    deps_.fetch_manifest = [&](const base::Context& ctx) -> base::Result<std::string> {
      // Cancelling from inside the fetch makes sure the installer is already running and watching.
      // The signals go to the test's own process, which survives only because RunRootUpdate
      // handles them.
      c.cancel(cancel_[1]);
      // SleepFor returns false when the context ends before the time is up. Ten seconds is just
      // the bound after which a missed cancellation fails the test.
      EXPECT_FALSE(ctx.SleepFor(std::chrono::seconds(10))) << c.label;
      return Feed().dump();
    };
    // The label is a character pointer, so it is wrapped to compare the text and not the address.
    if (std::string_view(c.label) == "input closed") {
      auto [code, reply] = Run(source_);
      // The case closed this descriptor itself. Forgetting it here keeps the next pass from
      // closing the same number again.
      cancel_[1] = -1;
      EXPECT_EQ(code, 1) << c.label;
      EXPECT_EQ(reply,
                "{\"id\":1,\"result\":null,\"error\":{\"code\":\"update_file_invalid\","
                "\"message\":\"Копирование пакета установки не подтверждено\"}}\n");
    } else {
      EXPECT_EQ(Run(source_).first, 1) << c.label;
    }
    EXPECT_TRUE(Entries(deps_.staging_dir).empty()) << c.label;
  }
  EXPECT_TRUE(installed_.empty());
}

// ---- dpkg ----

// Runs fn on a thread of its own inside a private mount namespace (a mount namespace belongs to
// the thread that made it, and the programs it starts inherit it), so that whatever fn mounts
// never reaches the host; returns what fn returned. A thread rather than a forked child: the
// process's own threads, such as the one that ends contexts at their deadlines, go on serving fn.
std::string InPrivateMounts(const std::function<std::string()>& fn) {
  std::string out;
  std::thread([&] {
    // A new mount namespace starts with the propagation settings of the old one, so on a host with
    // shared mounts a later mount would still spread back. Making the whole tree private first
    // prevents that, and fn runs only if both steps succeed.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // The failure travels as ordinary text, so the caller's comparison fails and shows the
      // reason.
      out = "no private mount namespace";
      return;
    }
    out = fn();
  }).join();
  return out;
}

// Reduces a status to text so that it can leave the namespace thread as a string and be compared
// with one expected value.
std::string Outcome(const base::Status& status) {
  return status ? "ok" : status.error().user_message();
}

// Gives the dpkg tests a file to install and a log of calls. The file is no real package, which
// does not matter to the fake dpkg since it only writes down its arguments.
class DpkgFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_ROOT();
    record_ = dir_.File("dpkg-calls");
    package_ = dir_.File("package.deb");
    WriteFile(package_, "not really a package");
  }
  // A recording dpkg whose body is `body`, bound over /usr/bin/dpkg for the run of fn.
  std::string WithFakeDpkg(const std::string& body, mode_t mode,
                           const std::function<std::string()>& fn) {
    std::string fake = dir_.File("dpkg");
    // The arguments are logged before the body runs, so a fake that fails or kills itself still
    // leaves its record. Lines are appended, which is why a test with several cases removes the
    // log between them.
    WriteFile(fake, "#!/bin/sh\necho \"$@\" >> " + record_ + "\n" + body + "\n", mode);
    return InPrivateMounts([&]() -> std::string {
      // A bind mount shows the fake's own owner and mode at the system path, so a mode of 0775
      // makes the system dpkg look writable by its group to the executable check.
      if (::mount(fake.c_str(), kSystemDpkg, nullptr, MS_BIND, nullptr) != 0) return "no bind";
      return fn();
    });
  }
  rigs::TempDir dir_;
  std::string record_;
  std::string package_;
};

TEST_F(DpkgFixture, RunsTheSystemDpkgOnTheCopyAndReportsItsFailures) {
  constexpr char kFailed[] = "Системный установщик не завершил обновление";
  struct Case {
    const char* label;
    std::string body;
    mode_t mode;
    const char* outcome;
  } cases[] = {
      {"succeeds", "exit 0", 0755, "ok"},
      {"fails", "exit 1", 0755, kFailed},
      {"killed", "kill -KILL $$", 0755, kFailed},
      {"replaceable by its group", "exit 0", 0775, "Системный установщик не прошёл проверку"},
  };
  // The killed case ends by a signal instead of an exit code, and both must give the same message.
  // The group-writable case is stopped by the check before dpkg starts, so no call is expected in
  // the log.
  for (const auto& c : cases) {
    ::unlink(record_.c_str());
    std::string outcome =
        WithFakeDpkg(c.body, c.mode, [&] { return Outcome(RunStagedDpkg(package_)); });
    EXPECT_EQ(outcome, c.outcome) << c.label;
    if (c.mode == 0755) {
      EXPECT_EQ(ReadFile(record_), "-i -- " + package_ + "\n") << c.label;
    }
  }
}

TEST_F(DpkgFixture, ADpkgPastItsDeadlineIsLeftToFinish) {
  std::string finished = dir_.File("finished");
  // dpkg outlasts the installer's wait; neither it nor the child it started may be stopped.
  std::string body =
      "(sleep 1; echo child >> " + finished + ") &\nsleep 1\necho dpkg >> " + finished + "\nwait";
  // The wait ends after 200 ms while the script and its child each sleep for a second, so the
  // deadline passes with both still running.
  std::string outcome = WithFakeDpkg(body, 0755, [&] {
    return Outcome(RunStagedDpkg(package_, {.deadline = std::chrono::milliseconds(200)}));
  });
  EXPECT_EQ(outcome, "Системный установщик ещё работает. Проверьте версию позже");
  // The two lines together take 11 bytes, "dpkg" with its newline 5 and "child" 6. One line alone
  // stays below 10, so the loop waits for both, for at most 500 steps of 20 ms, about ten seconds.
  for (int i = 0; i < 500 && ReadFile(finished).size() < 10; ++i) ::usleep(20'000);
  std::string lines = ReadFile(finished);
  EXPECT_NE(lines.find("dpkg\n"), std::string::npos) << "dpkg was stopped: " << lines;
  EXPECT_NE(lines.find("child\n"), std::string::npos) << "dpkg's child was stopped: " << lines;
}

// dpkg installs into the database of a private system (its /var an overlay on a tmpfs of a
// private mount namespace), so the host's package database never sees the package.
TEST_F(DpkgFixture, InstallsARealPackageIntoAPrivateSystemsDatabase) {
  if (::access(kSystemDpkg, X_OK) != 0) GTEST_SKIP() << "no dpkg";
  if (!testing::HasOverlayFileSystem()) GTEST_SKIP() << "no overlay file system";
  // The process id makes the name unlikely to exist on the host, which the last check relies on
  // when it expects the host's database not to know it.
  std::string name = "lumitrove-installer-test-" + std::to_string(::getpid());
  std::string deb = testing::BuildTestPackage(dir_.path(), name);
  // A fatal check inside a helper ends only the helper, so failures it recorded have to be looked
  // for here.
  ASSERT_FALSE(HasFailure());
  const std::string layers = dir_.File("layers");
  ASSERT_EQ(::mkdir(layers.c_str(), 0755), 0);

  std::string seen = InPrivateMounts([&]() -> std::string {
    auto system = rigs::RunShell(testing::PrivateSystemScript(layers));
    if (!system.ok()) return "no private system: " + system.output;
    std::string out = Outcome(RunStagedDpkg(deb)) + "\n";
    // The query runs inside the same namespace and so reads the private database. The format
    // prints no newline of its own; the one added here separates the three results that are split
    // up below.
    out += rigs::RunCommand({"dpkg-query", "-W", "-f=${Status}", name}).output + "\n";
    // A broken package is dpkg's failure, reported as such.
    WriteFile(package_, "garbage");
    return out + Outcome(RunStagedDpkg(package_));
  });
  std::istringstream lines(seen);
  std::string install, status, broken;
  std::getline(lines, install);
  std::getline(lines, status);
  std::getline(lines, broken);
  EXPECT_EQ(install, "ok") << seen;
  EXPECT_EQ(status, "install ok installed") << seen;
  EXPECT_EQ(broken, "Системный установщик не завершил обновление") << seen;
  // Asked outside the namespace, where the query reads the host's database and has to fail for
  // this name.
  EXPECT_FALSE(rigs::RunCommand({"dpkg-query", "-W", name}).ok())
      << "the host's own package database never sees the package";
}

// The feed names the digest of each file, so only the package's own name can refuse it; the
// system's dpkg of a private system shows whether it ran.
TEST_F(InstallerFixture, InstallsNoPackageButTheProductsWhateverDigestTheFeedGives) {
  if (!testing::HasOverlayFileSystem()) GTEST_SKIP() << "no overlay file system";
  const std::string other_name = "lumitrove-other-" + std::to_string(::getpid());
  constexpr char kNotOurs[] = "Файл обновления не является пакетом приложения";
  struct Case {
    const char* label;
    std::string content;
    std::string listed;   // the package dpkg-query is asked about afterwards
    const char* outcome;  // "ok" or the refusal's message
  } cases[] = {
      {"another package", ReadFile(testing::BuildTestPackage(dir_.File("other"), other_name)),
       other_name, kNotOurs},
      {"not a package", std::string(4096, 'x'), kProductPackage, kNotOurs},
      {"the product's package", package_, kProductPackage, "ok"},
  };
  for (const auto& c : cases) {
    // Feed describes whatever package_ holds, so size and digest match the file in every case and
    // only the check of the package's name can refuse it.
    package_ = c.content;
    WriteUserFile(source_, c.content);
    // The position in the array names the layers, so each case starts with its own database and a
    // package installed by one is not found by another.
    const std::string layers = dir_.File(std::string("layers-") + std::to_string(&c - cases));
    ASSERT_EQ(::mkdir(layers.c_str(), 0755), 0);
    std::string seen = InPrivateMounts([&]() -> std::string {
      auto system = rigs::RunShell(testing::PrivateSystemScript(layers));
      if (!system.ok()) return "no private system: " + system.output;
      // Replaces the recorder with the real call, so the dpkg of the private system decides what
      // gets into the database.
      deps_.run_dpkg = [](const base::Context&, const std::string& path) {
        return RunStagedDpkg(path);
      };
      std::string out = Outcome(Install(source_)) + "\n";
      out += std::to_string(Entries(deps_.staging_dir).size()) + "\n";
      return out + rigs::RunCommand({"dpkg-query", "-W", "-f=${Status}", c.listed}).output;
    });
    std::istringstream lines(seen);
    std::string outcome, staged, status;
    std::getline(lines, outcome);
    std::getline(lines, staged);
    std::getline(lines, status);
    EXPECT_EQ(outcome, c.outcome) << c.label << ": " << seen;
    // Holds in both directions: an accepted package has to be installed, and a refused one must
    // not be, even when its message is the expected one.
    EXPECT_EQ(status == "install ok installed", std::string(c.outcome) == "ok")
        << c.label << ": " << seen;
    EXPECT_EQ(staged, "0") << c.label << ": the install directory outlived the install";
  }
  // A dpkg-deb that is missing gives the message about the system installer, not the one about a
  // foreign package, so a broken tool is not blamed on the user's file.
  EXPECT_EQ(CheckProductPackage({}, source_, dir_.File("missing-dpkg-deb")).error().user_message(),
            "Системный установщик не прошёл проверку");
}

TEST_F(InstallerFixture, UsesTheSystemStagingDirectoryOnAPrivateTmpfs) {
  // /var/lib/lumitrove on a tmpfs of this namespace only: the host's is never touched.
  auto run = [this](const std::function<void()>& prepare) {
    return InPrivateMounts([&]() -> std::string {
      // If the product's directory is absent, the tmpfs goes over /var/lib instead, because
      // creating a mount point first would change the host's file system.
      const char* target =
          std::filesystem::exists("/var/lib/lumitrove") ? "/var/lib/lumitrove" : "/var/lib";
      // The mode is given because a tmpfs root is otherwise world-writable and sticky, while this
      // directory is meant to be an ordinary root-owned parent.
      if (::mount("tmpfs", target, "tmpfs", 0, "mode=0755") != 0) return "no tmpfs";
      ::mkdir("/var/lib/lumitrove", 0755);
      prepare();
      deps_.staging_dir = kRootStagingDir;
      deps_.run_dpkg = [](const base::Context&, const std::string& path) -> base::Status {
        // A search limited to position 0 is a prefix test: the copy must lie in an install
        // directory of its own below the staging directory, not directly in it.
        if (path.rfind(std::string(kRootStagingDir) + "/install-", 0) != 0) {
          return base::Error("wrong place");
        }
        return base::Ok();
      };
      std::string outcome = Outcome(Install(source_));
      // The added text makes the outcome differ from every expected string, so leftovers fail the
      // test even when the install itself went as planned.
      if (!Entries(kRootStagingDir).empty()) outcome += " (install directory left behind)";
      return outcome;
    });
  };
  EXPECT_EQ(run([] {}), "ok");
  // Both preparations spoil a directory at the real system path, first the parent's owner and then
  // the staging mode, and the install has to refuse instead of correcting them.
  EXPECT_EQ(run([] { ASSERT_EQ(::chown("/var/lib/lumitrove", kUser, kUser), 0); }),
            "Не удалось подготовить защищённое хранилище установки");
  EXPECT_EQ(run([] { ::mkdir(kRootStagingDir, 0755); }),
            "Не удалось подготовить защищённое хранилище установки");
}

}  // namespace
}  // namespace lumitrove::updates

namespace lumitrove::updates {
namespace {

// The broker program in its installer mode, in a network namespace without any network.
TEST(InstallerModeTest, TheProgramChecksItsStartAndAnswersWithOneLine) {
  LUMITROVE_REQUIRE_RIG();
  rigs::Netns ns("upd");
  // Removes the variable even if the test's own environment has it. The exit code 2 with no output
  // shows that the start check ends the program before any reply is written.
  auto no_uid = ns.RunShell(std::string("env -u PKEXEC_UID ") + LUMITROVE_BROKER_BINARY +
                            " --install-update --source /tmp/lumitrove-63.deb < /dev/null");
  EXPECT_EQ(no_uid.exit_code, 2);
  EXPECT_EQ(no_uid.output, "");
  auto root_uid = ns.RunShell(std::string("PKEXEC_UID=0 ") + LUMITROVE_BROKER_BINARY +
                              " --install-update --source /tmp/lumitrove-63.deb < /dev/null");
  EXPECT_EQ(root_uid.exit_code, 2);
  EXPECT_EQ(root_uid.output, "");

  // No physical network here: the manifest cannot be fetched, so nothing else is looked at.
  // Its input: a pipe that stays open and silent, so nothing cancels the install.
  rigs::TempDir dir;
  std::string fifo = dir.File("input");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a named pipe for reading and writing does not wait for a partner on Linux, and the
  // shell then holds a writer itself, so the program's input neither ends nor delivers a byte.
  auto offline = ns.RunShell("exec 5<>" + fifo + "; PKEXEC_UID=4242 " + LUMITROVE_BROKER_BINARY +
                             " --install-update --source /tmp/lumitrove-63.deb <&5");
  EXPECT_EQ(offline.exit_code, 1);
  // The line count is checked before parsing, so stray output is reported as text instead of
  // surfacing as a JSON exception.
  ASSERT_EQ(std::count(offline.output.begin(), offline.output.end(), '\n'), 1) << offline.output;
  auto reply = nlohmann::json::parse(offline.output);
  EXPECT_EQ(reply["id"], 1);
  EXPECT_TRUE(reply["result"].is_null());
  EXPECT_TRUE(reply["error"]["code"] == "network_unavailable" ||
              reply["error"]["code"] == "update_manifest_unavailable")
      << offline.output;
}

}  // namespace
}  // namespace lumitrove::updates
