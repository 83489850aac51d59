// The update install end to end, as root. The user's broker asks the real helper for the feed
// (the helper's root worker fetches it from the fake service over the physical uplink), checks
// the package and starts pkexec; a fake pkexec becomes root and runs the real installer, which
// fetches the feed once more, stages a root-only copy and runs dpkg.
//
// Everything runs in the client namespace of a physical rig and in one private mount namespace
// in which /etc, /usr/bin, /usr/lib and /var are overlays whose upper layers live on a tmpfs and
// /run is a tmpfs of its own. There the installed broker, pkexec, pkcheck, the group database,
// resolv.conf, the system's certificate store and dpkg's database are the rig's, so the programs
// run with their built-in paths and the host's files are never touched.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "base/testing/files.h"
#include "base/testing/sanitizers.h"
#include "broker/testing/broker_process.h"
#include "common/service_settings.h"
#include "common/testing/test_files.h"
#include "net/digest.h"
#include "net/testing/physical_rig.h"
#include "tests/fakeservice/service_rig.h"
#include "updates/messages.h"
#include "updates/root_installer.h"
#include "updates/testing/private_system_rig.h"
#include "updates/testing/update_test_package.h"
#include "updates/update_channel.h"

namespace lumitrove::updates {
namespace {

using base::testing::ReadFile;

using common::testing::Chown;
using common::testing::HostGroupsWithoutLumitrove;
using common::testing::MakeDir;
using common::testing::WriteFile;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using base::testing::Eventually;

constexpr char kFeedRoute[] = "GET /update/linux.json";
// Long enough for the helper, two feed fetches and dpkg; only a hang ever reaches it.
constexpr int kInstallReplyLimitMs = 90'000;

std::string Request(int id, const std::string& method, const json& args) {
  json request = {{"id", id}, {"channel", "lumitrove/update"}, {"method", method}};
  if (!args.is_null()) request["args"] = args;
  return request.dump();
}

std::string ErrorReply(int id, const std::string& code, const std::string& message) {
  return json{{"id", id}, {"result", nullptr}, {"error", {{"code", code}, {"message", message}}}}
      .dump();
}

class UpdateInstallRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    if (!testing::HasOverlayFileSystem()) GTEST_SKIP() << "no overlay file system";
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    fakeservice::ServiceRig started = fakeservice::StartServiceBehindUplink(broker::kServiceHost);
    rig_ = std::move(started.rig);
    service_ = std::move(started.service);

    // The installer installs no package but the product's, here into a private system only.
    package_name_ = kProductPackage;
    package_ = ReadFile(testing::BuildTestPackage(tmp_.path(), package_name_));
    ASSERT_FALSE(package_.empty());
    while (::getgrgid(gid_) != nullptr) ++gid_;

    MakeDir(tmp_.File("layers"));
    MakeDir(tmp_.File("bin"));
    std::filesystem::copy_file(LUMITROVE_FAKE_SECRET_TOOL, tmp_.File("bin/secret-tool"));
    MakeDir(home_, 0700);
    Chown(home_, uid_);
    WriteFile(tmp_.File("pkcheck"), "#!/bin/sh\nexit 0\n", 0755);
    // Records its arguments and the staged copy's mode and owner as it finds them, then fails
    // as dpkg does, with something on both of its outputs.
    WriteFile(tmp_.File("dpkg"),
              "#!/bin/sh\necho \"$@\" $(stat -c %a:%U \"$3\") >> " + dpkg_log_ +
                  "\necho \"Selecting previously unselected package.\"\n"
                  "echo \"dpkg: error processing archive $3\" >&2\nexit 1\n",
              0755);
    WriteFile(tmp_.File("resolv.conf"), "nameserver 10.88.0.1\n");
    WriteFile(tmp_.File("group"),
              HostGroupsWithoutLumitrove() + "lumitrove:x:" + std::to_string(gid_) + ":\n");
    SetPkexecAnswer(0);
  }

  void TearDown() override {
    if (broker_) {
      broker_->CloseInput();
      EXPECT_EQ(broker_->Wait(), 0);
      EXPECT_EQ(broker_->Stderr(), "");
    }
    if (holder_.pid() > 0) holder_.Stop(SIGTERM);
  }

  json Feed(const std::string& content) const {
    return {
        {"versionCode", 63},
        {"sizeBytes", content.size()},
        {"sha256", net::Sha256Hex(content)},
        {"url", "https://" + std::string(broker::kServiceHost) + "/downloads/lumitrove-63.deb"}};
  }

  // The fake service answers the feed's fetches in turn with these documents, the last again.
  void ServeFeeds(const std::vector<json>& feeds) {
    json answers = json::array();
    for (const json& feed : feeds) answers.push_back({{"status", 200}, {"body", feed.dump()}});
    service_->SetRoutes({{kFeedRoute, answers}});
  }

  // pkexec's answer: 0 runs the installer, anything else is its exit code.
  void SetPkexecAnswer(int code) { WriteFile(pkexec_answer_, std::to_string(code)); }

  // The helper in the rig's client namespace and a private mount namespace prepared as an
  // installed system, then the user's broker inside both.
  void StartInstalledSystem(bool recording_dpkg) {
    std::string script = testing::PrivateSystemScript(tmp_.File("layers")) + R"sh(
install -d -m 0755 /usr/lib/lumitrove
rm -f /etc/resolv.conf /etc/ssl/certs/ca-certificates.crt
)sh";
    auto put = [&script](const std::string& from, const std::string& to, const char* mode) {
      script += "install -m " + std::string(mode) + " " + from + " " + to + "\n";
    };
    put(LUMITROVE_BROKER_BINARY, kInstalledBroker, "0755");
    put(LUMITROVE_FAKE_PKEXEC, kSystemPkexec, "4755");
    put(tmp_.File("pkcheck"), "/usr/bin/pkcheck", "0755");
    if (recording_dpkg) put(tmp_.File("dpkg"), kSystemDpkg, "0755");
    put(tmp_.File("group"), "/etc/group", "0644");
    put(tmp_.File("resolv.conf"), "/etc/resolv.conf", "0644");
    put(service_->ca_path(), "/etc/ssl/certs/ca-certificates.crt", "0644");
    // Confined as its unit confines it, so its root worker fetches the feed under the same; a
    // sanitized helper's leak checker needs ptrace at exit as well.
    script += "exec env ";
    if (base::testing::kAddressSanitized) script += "LUMITROVE_CONFINEMENT_ALSO_ALLOW=ptrace ";
    script += std::string(LUMITROVE_UNIT_CONFINEMENT) + " " + LUMITROVE_HELPER_UNIT + " " +
              LUMITROVE_HELPER;
    holder_ = rig_->client().Spawn(
        {"unshare", "--mount", "--propagation", "private", "sh", "-c", script});
    ASSERT_TRUE(
        Eventually([&] { return holder_.Output().find("listening on") != std::string::npos; }, 20s))
        << holder_.Output();

    const std::string bin = tmp_.File("bin");
    broker_ = std::make_unique<broker::testing::BrokerProcess>(
        std::map<std::string, std::string>{{"PATH", bin + ":/usr/bin:/bin"},
                                           {"HOME", home_},
                                           {"XDG_DATA_HOME", home_ + "/data"},
                                           {"FAKE_SECRET_DIR", home_},
                                           {"LUMITROVE_FAKE_PKEXEC_LOG", pkexec_log_},
                                           {"LUMITROVE_FAKE_PKEXEC_ANSWER", pkexec_answer_}},
        std::vector<std::string>{"nsenter", "-t", std::to_string(holder_.pid()), "-m", "-n",
                                 "setpriv", "--reuid=" + std::to_string(uid_),
                                 "--regid=" + std::to_string(uid_),
                                 "--groups=" + std::to_string(gid_)},
        std::vector<std::string>{"--stdio"}, kInstalledBroker);
    auto dir = broker_->Ask(Request(NextId(), "updateCacheDir", nullptr));
    ASSERT_TRUE(dir) << holder_.Output();
    package_dir_ = json::parse(*dir)["result"].get<std::string>();
  }

  // The user downloads the package under the name the feed gives it.
  std::string Download(const std::string& content) {
    std::string path = package_dir_ + "/lumitrove-63.deb";
    WriteFile(path, content);
    Chown(path, uid_);
    return path;
  }

  // installUpdate as the application sends it; the broker's reply.
  std::string Install(const std::string& path) {
    int id = NextId();
    broker_->Send(Request(id, "installUpdate", {{"path", path}}));
    auto reply = broker_->Read(kInstallReplyLimitMs);
    return reply ? *reply : "no reply";
  }

  // A shell script run as root inside the installed system's namespaces.
  rigs::CommandResult Inside(const std::string& script) {
    return rigs::RunCommand(
        {"nsenter", "-t", std::to_string(holder_.pid()), "-m", "-n", "sh", "-c", script});
  }

  int FeedFetches() const {
    int n = 0;
    for (const auto& r : service_->Requests()) {
      if (r["method"] == "GET" && r["path"] == "/update/linux.json") {
        EXPECT_EQ(r["headers"]["User-Agent"], "LumitroveLinux/1.1.54");
        ++n;
      }
    }
    return n;
  }

  std::string PkexecCall(const std::string& package) const {
    return "uid=" + std::to_string(uid_) + " " + kInstalledBroker + " --install-update --source " +
           package + "\n";
  }

  // Whether an installer still runs in the installed system's mount namespace.
  bool InstallerRunning() {
    const std::string ns = "$(readlink /proc/" + std::to_string(holder_.pid()) + "/ns/mnt)";
    return rigs::RunShell(
               "for p in /proc/[0-9]*; do [ \"$(readlink $p/ns/mnt 2>/dev/null)\" = \"" + ns +
               "\" ] && tr '\\0' ' ' < $p/cmdline 2>/dev/null && echo; done | grep -q -- " +
               "--install-update")
        .ok();
  }

  int NextId() { return ++last_id_; }

  rigs::TempDir tmp_;
  std::unique_ptr<net::testing::PhysicalRig> rig_;
  std::unique_ptr<fakeservice::FakeService> service_;
  rigs::Process holder_;
  std::unique_ptr<broker::testing::BrokerProcess> broker_;
  std::string package_name_;
  std::string package_;
  std::string package_dir_;
  std::string home_ = tmp_.File("home");
  std::string pkexec_log_ = tmp_.File("pkexec.log");
  std::string pkexec_answer_ = tmp_.File("pkexec.answer");
  std::string dpkg_log_ = tmp_.File("dpkg.log");
  uid_t uid_ = 61000 + static_cast<uid_t>(::getpid() % 4000);
  gid_t gid_ = 70000 + static_cast<gid_t>(::getpid() % 20000);
  int last_id_ = 0;
};

TEST_F(UpdateInstallRigTest, ThePackageIsInstalledByTheSystemsDpkg) {
  ServeFeeds({Feed(package_)});
  StartInstalledSystem(/*recording_dpkg=*/false);
  const std::string package = Download(package_);

  const std::string reply = Install(package);
  EXPECT_EQ(reply, json({{"id", last_id_}, {"result", nullptr}}).dump()) << holder_.Output();
  EXPECT_EQ(ReadFile(pkexec_log_), PkexecCall(package));
  EXPECT_EQ(FeedFetches(), 2) << "the root worker's fetch, then the installer's own";
  EXPECT_EQ(Inside("dpkg-query -W -f='${Status}' " + package_name_).output, "install ok installed");
  EXPECT_EQ(Inside("stat -c %a:%U " + std::string(kRootStagingDir) + " && ls -A " + kRootStagingDir)
                .output,
            "700:root\n");
  EXPECT_FALSE(rigs::RunCommand({"dpkg-query", "-W", package_name_}).ok())
      << "the host's own package database never sees the package";
}

// An update whose new version depends on a package the system lacks: dpkg would unpack it
// (after the installed version's prerm) and leave it unconfigured. The installer refuses it
// before dpkg runs anything.
TEST_F(UpdateInstallRigTest, AVersionNeedingAMissingPackageLeavesTheInstalledOneAlone) {
  const std::string scripts_log = "/var/lib/lumitrove-test-scripts";
  const std::string installed = testing::BuildTestPackage(
      tmp_.path(), package_name_,
      {.version = "1.0",
       .scripts = {{"prerm", "#!/bin/sh\necho prerm \"$@\" >> " + scripts_log + "\n"}},
       .file = "installed"});
  const std::string update = ReadFile(testing::BuildTestPackage(
      tmp_.path(), package_name_,
      {.version = "2.0",
       .control = "Depends: libc6, lumitrove-test-missing (>= 1) | lumitrove-test-other\n",
       .scripts = {{"preinst", "#!/bin/sh\necho preinst \"$@\" >> " + scripts_log + "\n"}},
       .file = "update"}));
  ServeFeeds({Feed(update)});
  StartInstalledSystem(/*recording_dpkg=*/false);
  ASSERT_TRUE(Inside("dpkg -i " + installed + " >/dev/null").ok());
  const std::string package = Download(update);

  // Compared as JSON: the wire escapes ">" in the clause it names.
  const std::string reply = Install(package);
  EXPECT_EQ(json::parse(reply, nullptr, /*allow_exceptions=*/false),
            json::parse(ErrorReply(last_id_, "installer_failed",
                                   std::string(messages::kDependenciesMissingBefore) +
                                       "lumitrove-test-missing (>= 1) | lumitrove-test-other" +
                                       messages::kDependenciesMissingAfter)))
      << reply << holder_.Output();
  EXPECT_EQ(Inside("dpkg-query -W -f='${Status} ${Version}' " + package_name_).output,
            "install ok installed 1.0");
  EXPECT_EQ(Inside("cat " + scripts_log + " 2>/dev/null").output, "")
      << "no script of either version ran";
  EXPECT_EQ(Inside("ls -A " + std::string(kRootStagingDir)).output, "");
}

TEST_F(UpdateInstallRigTest, EveryRefusalReachesTheCallerAndLeavesNothingStaged) {
  const std::string other = std::string(package_.size(), 'x');
  struct Case {
    std::string label;
    std::vector<json> feeds;
    int pkexec_answer;
    std::string code;
    std::string message;
    bool pkexec_runs;
    int fetches;
    bool dpkg_runs;
  } cases[] = {
      {"the feed names another digest",
       {Feed(other)},
       0,
       "update_file_invalid",
       "Проверка целостности обновления не пройдена",
       false,
       1,
       false},
      {"authorisation dismissed",
       {Feed(package_)},
       126,
       "installer_cancelled",
       "Установка отменена",
       true,
       1,
       false},
      {"authorisation refused",
       {Feed(package_)},
       127,
       "installer_cancelled",
       "Установка отменена",
       true,
       1,
       false},
      {"the feed changed before the installer read it",
       {Feed(package_), Feed(other)},
       0,
       "update_file_invalid",
       "Проверка защищённой копии обновления не пройдена",
       true,
       2,
       false},
      {"dpkg fails",
       {Feed(package_)},
       0,
       "installer_failed",
       "Системный установщик не завершил обновление",
       true,
       2,
       true},
  };
  ServeFeeds({Feed(package_)});
  StartInstalledSystem(/*recording_dpkg=*/true);
  const std::string package = Download(package_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ServeFeeds(c.feeds);
    SetPkexecAnswer(c.pkexec_answer);
    ::unlink(pkexec_log_.c_str());
    ::unlink(dpkg_log_.c_str());
    const int fetched_before = FeedFetches();

    const std::string reply = Install(package);
    EXPECT_EQ(reply, ErrorReply(last_id_, c.code, c.message)) << holder_.Output();
    EXPECT_EQ(ReadFile(pkexec_log_), c.pkexec_runs ? PkexecCall(package) : "");
    EXPECT_EQ(FeedFetches() - fetched_before, c.fetches);
    const std::string dpkg_calls = ReadFile(dpkg_log_);
    if (c.dpkg_runs) {
      const std::string staged = std::string("-i -- ") + kRootStagingDir + "/install-";
      EXPECT_EQ(dpkg_calls.rfind(staged, 0), 0u) << dpkg_calls;
      EXPECT_NE(dpkg_calls.find("/package.deb 600:root\n"), std::string::npos) << dpkg_calls;
    } else {
      EXPECT_EQ(dpkg_calls, "");
    }
    EXPECT_EQ(Inside("ls -A " + std::string(kRootStagingDir) + " 2>/dev/null").output, "");
  }
  EXPECT_EQ(ReadFile(package), package_) << "the user's file is left as it was";
}

TEST_F(UpdateInstallRigTest, TheBrokersEndCancelsTheInstallerBeforeDpkg) {
  // The installer's own fetch of the feed is held back, long enough for the user to quit.
  const json feed = Feed(package_);
  service_->SetRoutes({{kFeedRoute,
                        {{{"status", 200}, {"body", feed.dump()}},
                         {{"status", 200}, {"body", feed.dump()}, {"delay_headers_ms", 10'000}}}}});
  StartInstalledSystem(/*recording_dpkg=*/true);
  const std::string package = Download(package_);
  broker_->Send(Request(NextId(), "installUpdate", {{"path", package}}));
  ASSERT_TRUE(Eventually([&] { return FeedFetches() == 2; }, 20s)) << holder_.Output();
  EXPECT_EQ(ReadFile(pkexec_log_), PkexecCall(package));

  // The application closes the broker: its end of the installer's input goes with it.
  broker_->CloseInput();
  EXPECT_EQ(broker_->Wait(), 0);
  broker_.reset();
  EXPECT_TRUE(Eventually([&] { return !InstallerRunning(); }, 20s));
  EXPECT_EQ(ReadFile(dpkg_log_), "") << "an installer cancelled before dpkg never starts it";
  EXPECT_EQ(Inside("ls -A " + std::string(kRootStagingDir) + " 2>/dev/null").output, "");
}

}  // namespace
}  // namespace lumitrove::updates
