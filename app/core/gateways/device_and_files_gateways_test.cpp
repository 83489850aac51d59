/*
 * Runs the device, file picker and activation link bridges against scripted channels, checking how
 * each one treats good, odd and failed replies. The bridges differ in how they fail: device
 * identity reports one error code, the picker passes the host's error on, and the launch code
 * turns a failure into nothing. Link events are tested with a real event channel on the host side,
 * because they arrive unasked.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/core/gateways/activation_link_bridge.h"
#include "app/core/gateways/config_file_picker.h"
#include "app/core/gateways/device_identity_bridge.h"
#include "app/core/records/app_errors.h"
#include "app/core/service_settings.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/core/testing/scripted_native_side.h"

namespace lumitrove::app {
namespace {

using testing::ErrorCodeOf;
using ui::Value;
using ui::ValueMap;

// The prefix and 43 more characters, underscore and hyphen among them; the tests use it both bare
// and inside a link.
const std::string kCode =
    std::string(kActivationCodePrefix) + "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234";

class GatewaysTest : public testing::ScriptedNativeSideTest {};

TEST_F(GatewaysTest, DeviceIdentityNeedsALongEnoughIdAndDefaultsItsName) {
  DeviceIdentityBridge bridge(messenger());
  ui::testing::ScriptedChannel& device = Native("lumitrove/device");
  // Exactly 16 characters once trimmed, the shortest id accepted. The blank name becomes "Linux"
  // and the absent appVersion an empty string.
  device.Reply("info", ValueMap{{"id", " 0123456789abcdef "}, {"name", "  "}});
  EXPECT_EQ(Resolve(bridge.Read()), (DeviceIdentity{"0123456789abcdef", "Linux", ""}));
  device.Reply(
      "info",
      ValueMap{{"id", "0123456789abcdef0"}, {"name", "Linux · box"}, {"appVersion", " 1.1.54 "}});
  EXPECT_EQ(Resolve(bridge.Read()), (DeviceIdentity{"0123456789abcdef0", "Linux · box", "1.1.54"}));

  // The first id is 17 characters with its spaces but 15 without, so the length must be taken
  // after trimming. The last reply is long enough as text, yet it is no map and so has no id.
  for (const Value& reply : {Value(ValueMap{{"id", " 0123456789abcde "}, {"name", "  "}}), Value(),
                             Value("0123456789abcdef")}) {
    device.Reply("info", reply);
    auto read = bridge.Read();
    Settle();
    EXPECT_EQ(ErrorCodeOf(read), "device_identity_unavailable");
  }
  device.Fail("info", "device_identity_unavailable",
              "Не удалось прочитать идентификатор установки");
  auto failed = bridge.Read();
  Settle();
  EXPECT_EQ(ErrorCodeOf(failed), "device_identity_unavailable");
  EXPECT_EQ(CallsOn("lumitrove/device").back().method, "info");
}

TEST_F(GatewaysTest, PickerGivesTheSelectionNothingOrTheHostsError) {
  ConfigFilePicker picker(messenger());
  ui::testing::ScriptedChannel& files = Native("lumitrove/files");
  // A null reply stands for a cancelled dialog, which is a result and not an error.
  files.Reply("pickConfig", Value());
  EXPECT_EQ(Resolve(picker.Pick()), std::nullopt);

  // The name loses its outer spaces while the content keeps its leading space and final newline.
  files.Reply("pickConfig", ValueMap{{"name", " home.conf "}, {"content", " [Interface]\n"}});
  EXPECT_EQ(Resolve(picker.Pick()), (ConfigFileSelection{"home.conf", " [Interface]\n"}));
  files.Reply("pickConfig", ValueMap{{"name", "  "}, {"content", "[Interface]"}});
  EXPECT_EQ(Resolve(picker.Pick())->name, "VPN-профиль.conf");

  // Content of only spaces and a newline counts as empty, even though the file has bytes in it.
  files.Reply("pickConfig", ValueMap{{"name", "a.conf"}, {"content", "  \n"}});
  auto empty = picker.Pick();
  Settle();
  try {
    ui::testing::OutcomeOf(empty);
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Выбранный файл пуст");
  }
  files.Fail("pickConfig", "file_too_large", "Размер конфигурации не должен превышать 512 КиБ.");
  auto large = picker.Pick();
  Settle();
  // The host's own code must come through, unlike the device bridge, which has a single code for
  // its failures.
  EXPECT_EQ(ErrorCodeOf(large), "file_too_large");
}

TEST_F(GatewaysTest, LaunchCodeIsParsedAndAnyFailureGivesNone) {
  ActivationLinkBridge bridge(messenger());
  ui::testing::ScriptedChannel& links = Native("lumitrove/links");
  links.Reply("consumeInitial", "lumitrove://connect?code=" + kCode);
  EXPECT_EQ(Resolve(bridge.InitialCode()), kCode);
  links.Reply("consumeInitial", Value());
  EXPECT_EQ(Resolve(bridge.InitialCode()), std::nullopt);
  // Text that is not recognised gives the same result as no link at all.
  links.Reply("consumeInitial", "not a code");
  EXPECT_EQ(Resolve(bridge.InitialCode()), std::nullopt);
  // Even a channel error ends as nothing, so the caller needs no error handling for the launch
  // code.
  links.Fail("consumeInitial", "native_host_closed", "Приложение завершает работу.");
  EXPECT_EQ(Resolve(bridge.InitialCode()), std::nullopt);
}

TEST_F(GatewaysTest, LinkEventsDeliverOnlyRecognisedCodes) {
  ui::EventChannel host_events(host(), "lumitrove/links/events");
  bool listening = false;
  // The two handlers run on subscribing and on cancelling, so `listening` mirrors whether the
  // bridge is subscribed.
  host_events.SetStreamHandlers(
      [&listening](const Value&) -> std::optional<ui::MethodError> {
        listening = true;
        return std::nullopt;
      },
      [&listening](const Value&) -> std::optional<ui::MethodError> {
        listening = false;
        return std::nullopt;
      });
  ActivationLinkBridge bridge(messenger());
  std::vector<std::string> codes;
  bridge.Listen([&codes](std::string code) { codes.push_back(std::move(code)); });
  Settle();
  // Asserted before sending, since without a subscription the checks on received codes would say
  // nothing about filtering.
  ASSERT_TRUE(listening);
  // Only the first and fourth events carry a code, the fourth with spaces around its link. Null, a
  // foreign address and a number are dropped without ending the stream.
  for (const Value& event : {Value(kCode), Value(), Value("https://evil.example/connect?code=x"),
                             Value(" lumitrove://connect?code=" + kCode + " "), Value(42)}) {
    host_events.Send(event);
  }
  Settle();
  EXPECT_EQ(codes, (std::vector<std::string>{kCode, kCode}));
  bridge.Cancel();
  Settle();
  EXPECT_FALSE(listening);
  host_events.Send(kCode);
  Settle();
  // The event sent after Cancel adds nothing, so the count stays at the two codes from before.
  EXPECT_EQ(codes.size(), 2u);
}

}  // namespace
}  // namespace lumitrove::app
