// The application's store and gateways against the real broker program, reached through the
// desktop host's bridge and channels as in the product, with the broker's key in gnome-keyring
// on a private session bus: the library survives a restart, and fingerprints come back.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/core/gateways/client_profile_store.h"
#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/gateways/local_vpn_servers_gateway.h"
#include "app/core/gateways/native_vpn_controller.h"
#include "app/core/records/location_model.h"
#include "app/core/testing/update_files.h"
#include "desktop/channels.h"
#include "desktop/native_bridge.h"
#include "ui/async/invoke_method.h"
#include "ui/async/testing/outcome.h"
#include "ui/engine/main_loop.h"
#include "ui/engine/method_channel.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

// Runs `command` and gives its standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// How long a starting broker may take to open its state under the sanitizers on a loaded
// machine; a ready one answers in milliseconds.
constexpr std::chrono::seconds kBrokerReady{60};

class RealBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v dbus-daemon gnome-keyring-daemon dbus-send >/dev/null") != 0) {
      GTEST_SKIP() << "dbus or gnome-keyring missing";
    }
    char dir_template[] = "/tmp/lumitrove-app-broker-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);

    // A session bus of the test's own, then the keyring on it, unlocked by a test password; the
    // keyring is waited for until it owns its name on the bus (a minute at most: a loaded
    // machine starts it slowly).
    const std::string bus = Output("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const std::size_t newline = bus.find('\n');
    ASSERT_NE(newline, std::string::npos) << bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, newline).c_str(), 1);
    bus_pid_ = std::stoi(bus.substr(newline + 1));
    keyring_pid_ =
        std::stoi(Output("printf %s lumitrove-test | gnome-keyring-daemon --foreground --unlock "
                         "--components=secrets >/dev/null 2>&1 & echo $!"));
    ASSERT_EQ(std::system("for i in $(seq 1200); do dbus-send --session --print-reply "
                          "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
                          "2>/dev/null | grep -q 'boolean true' && exit 0; sleep 0.05; done; "
                          "exit 1"),
              0);
  }

  void TearDown() override {
    StopBroker();
    Stop(keyring_pid_);
    Stop(bus_pid_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The desktop host's side as the product builds it: the bridge starts the broker, the host's
  // channels relay every call to it.
  void StartBroker() {
    desktop::BridgeCallbacks callbacks{
        .post = ui::PostToMainLoop, .pick_config = {}, .open_account = {}, .clock = {}};
    bridge_ =
        std::make_unique<desktop::NativeBridge>(callbacks, LUMITROVE_BROKER_BINARY, std::nullopt);
    ASSERT_FALSE(bridge_->failed());
    channels_ = desktop::RegisterChannels(pair_->host(), [this] { return bridge_.get(); });
    WaitUntilTheStateIsOpen();
  }

  // A broker answers the session only once it has opened its state, which takes the key out of
  // the keyring first; on a loaded machine that alone may outlast the store's limit for its read.
  // The store's own read comes after, against a broker that is ready.
  void WaitUntilTheStateIsOpen() {
    ui::MethodChannel session(pair_->app(), "lumitrove/session");
    ui::Future<ui::Value> read = ui::InvokeMethod(session, "read", ui::Value());
    ASSERT_TRUE(ui::testing::RunMainLoopUntil([&] { return read.is_completed(); }, kBrokerReady));
  }

  void StopBroker() {
    channels_ = {};
    if (bridge_) bridge_->Shutdown();
    bridge_.reset();
  }

  template <typename T>
  T Await(const ui::Future<T>& future) {
    EXPECT_TRUE(ui::testing::RunMainLoopUntil([&] { return future.is_completed(); }));
    return ui::testing::OutcomeOf(future);
  }

  std::filesystem::path dir_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::unique_ptr<ui::testing::MessengerPair> pair_ =
      std::make_unique<ui::testing::MessengerPair>();
  std::unique_ptr<desktop::NativeBridge> bridge_;
  desktop::HostChannels channels_;
};

TEST_F(RealBrokerTest, LibrarySurvivesARestartAndFingerprintsComeBack) {
  AwgClientProfile profile;
  profile.id = "profile-1";
  profile.name = "Хельсинки | 2";
  profile.country_code = "FI";
  profile.protocol = "awg2";
  profile.endpoint = "203.0.113.5:443";
  profile.settings_payload = R"({"settings":"private_key=00\n"})";
  profile.created_at = Instant(std::chrono::microseconds(1'714'557'600'000'250));
  ClientLibrary library;
  library.profiles = {profile};
  library.selected_profile_id = profile.id;
  library.accent_theme = "aurora";

  StartBroker();
  {
    ClientProfileStore store(pair_->app());
    EXPECT_EQ(Await(store.Read()), ClientLibrary::Empty());
    ASSERT_FALSE(store.ReadFailed());
    Await(store.Save(library));
    const std::optional<std::string> fingerprint =
        Await(NativeVpnController(pair_->app(), std::make_shared<ClientRuntimeRegistry>())
                  .ConfigFingerprint(ConfigurationIdentity(profile)));
    EXPECT_EQ(fingerprint, testing::Sha256Hex(ConfigurationIdentity(profile)));
  }
  StopBroker();
  // The library is kept sealed in the broker's state file, never as plain text.
  std::ifstream state(dir_ / "data" / "lumitrove" / "user-state.json");
  const std::string sealed((std::istreambuf_iterator<char>(state)), {});
  EXPECT_FALSE(sealed.empty());
  EXPECT_EQ(sealed.find("lumitrove-client-library"), std::string::npos);

  // A new broker, as after a restart of the desktop: the same keyring and state file.
  StartBroker();
  ClientProfileStore store(pair_->app());
  const ClientLibrary read = Await(store.Read());
  EXPECT_FALSE(store.ReadFailed());
  EXPECT_EQ(read, library);

  auto registry = std::make_shared<ClientRuntimeRegistry>();
  registry->SetLibrary(read);
  const std::vector<LocationModel> locations =
      Await(LocalVpnServersGateway(pair_->app(), registry).FetchLocations());
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0].config_fingerprint, testing::Sha256Hex(ConfigurationIdentity(profile)));
  EXPECT_EQ(locations[0].title, "Финляндия");
}

}  // namespace
}  // namespace lumitrove::app
