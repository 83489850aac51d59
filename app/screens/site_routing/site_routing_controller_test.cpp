/*
 * Checks the site-exceptions rules from the domain syntax and the reading of broker replies up to
 * the controller itself. The controller tests join it to a scripted host channel through a
 * messenger pair, on a scheduler with virtual time. Calls and answers move only when a test runs
 * the queue or advances the clock, so a test can stop in the middle of an operation and look at
 * the flags. A handler has to be scripted before the call it should answer is delivered. Where
 * timing matters, the test holds the responder and answers later.
 */
#include "app/screens/site_routing/site_routing_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/core/records/app_errors.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/scheduler_post.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::MethodResponder;
using ui::Value;
using ui::ValueList;
using ui::ValueMap;
using ui::testing::OutcomeOf;

TEST(SiteRoutingPolicy, CanonicalDomains) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and a last label of 61 make 253 characters. One more "b" gives
  // 254 while the last label is still only 62 long, so that case is refused for its total length
  // alone.
  const std::string long_name =
      label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // The cases come in close pairs: a label of 63 passes and one of 64 doesn't, and a last label
  // "c0" passes while "123" doesn't. Upper case and Unicode are refused rather than converted, as
  // turning input into the canonical form is the broker's task.
  for (const Case& c : {Case{"example.com", true}, Case{"xn--p1ai.xn--p1ai", true},
                        Case{"a-b.c0", true}, Case{label63 + ".ru", true}, Case{long_name, true},
                        Case{long_name + "b", false}, Case{std::string(64, 'a') + ".ru", false},
                        Case{"localhost", false}, Case{"a..b", false}, Case{"example.com.", false},
                        Case{".example.com", false}, Case{"xn--.com", false}, Case{"-a.com", false},
                        Case{"Example.com", false}, Case{"a_b.com", false}, Case{"1.2.3.4", false},
                        Case{"example.123", false}, Case{"", false}, Case{"пример.рф", false}}) {
    EXPECT_EQ(SiteRoutingPolicy::IsCanonicalDomain(c.text), c.canonical) << c.text;
  }
}

// A complete, well-formed reply, so that a test using it varies only the values it passes in.
ValueMap SettingsReply(bool enabled, bool bypass, ValueList domains, bool supported = true) {
  return {{"enabled", enabled},
          {"bypassRussianDomains", bypass},
          {"excludedDomains", std::move(domains)},
          {"isSupported", supported},
          {"lockdownEnabled", false},
          {"vpnActive", false}};
}

TEST(SiteRoutingSettings, RepliesAreReadStrictly) {
  ValueList too_many;
  // Each name is canonical and different, so only their number can be the reason for a refusal.
  for (int i = 0; i < 257; ++i) too_many.push_back("d" + std::to_string(i) + ".com");
  ValueList enough(too_many.begin(), too_many.begin() + 256);
  struct Case {
    const char* name;
    Value reply;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {"not a map", Value(ValueList{}), "Invalid site routing settings"},
      {"enabled as text",
       ValueMap{
           {"enabled", "true"}, {"bypassRussianDomains", true}, {"excludedDomains", ValueList{}}},
       "Invalid site routing settings"},
      {"no domain list", ValueMap{{"enabled", true}, {"bypassRussianDomains", true}},
       "Invalid site routing settings"},
      {"257 domains", SettingsReply(true, true, too_many), "Invalid site routing domains"},
      {"upper case", SettingsReply(true, true, {"Example.com"}), "Invalid site routing domains"},
      {"IPv4 address", SettingsReply(true, true, {"10.0.0.1"}), "Invalid site routing domains"},
      {"number", SettingsReply(true, true, {7}), "Invalid site routing domains"},
      {"256 domains", SettingsReply(true, true, enough), ""},
  };
  for (const Case& c : cases) {
    // A reply that is read must have no expected error, and a FormatError must carry the expected
    // text. Any other exception leaves the test and fails it.
    try {
      SiteRoutingSettings::FromNative(c.reply);
      EXPECT_EQ(c.error, "") << c.name;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), c.error) << c.name;
    }
  }

  // The two switches and the list must have the right type, as the cases above show, but the
  // remaining flags are lenient: the text "true" and the number 1 are read as false instead of
  // making the whole reply invalid.
  const SiteRoutingSettings read =
      SiteRoutingSettings::FromNative(ValueMap{{"enabled", true},
                                               {"bypassRussianDomains", false},
                                               {"excludedDomains", ValueList{"b.com", "a.com"}},
                                               {"isSupported", "true"},
                                               {"vpnActive", true},
                                               {"lockdownEnabled", 1}});
  EXPECT_TRUE(read.enabled);
  EXPECT_FALSE(read.bypass_russian_domains);
  EXPECT_EQ(read.excluded_domains, (std::set<std::string>{"a.com", "b.com"}));
  EXPECT_FALSE(read.is_supported);  // only exactly true counts
  EXPECT_TRUE(read.vpn_active);
  EXPECT_FALSE(read.lockdown_enabled);

  // The settings inside are valid; the reply is refused because it doesn't say whether the broker
  // is reconnecting.
  EXPECT_THROW(
      SiteRoutingSaveResult::FromNative(ValueMap{{"settings", SettingsReply(true, true, {})}}),
      FormatError);
  // In turn: an ASCII form that isn't canonical, a display form of spaces only, and no display
  // form.
  for (const ValueMap& domain : {ValueMap{{"ascii", "Example.com"}, {"display", "Example.com"}},
                                 ValueMap{{"ascii", "example.com"}, {"display", "  "}},
                                 ValueMap{{"ascii", "example.com"}}}) {
    EXPECT_THROW(SiteRoutingDomain::FromNative(domain), FormatError);
  }
}

// The broker's side is host_ and the screen's side is controller_, with the scheduler between
// them. Members are built in order, so pair_ has to stay above the two that use it.
class SiteRoutingControllerTest : public ui::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    notifications_ = 0;
    // Only the first controller is counted. A test that replaces controller_ gets one without this
    // listener.
    controller_->AddListener([this] { ++notifications_; });
  }

  // Runs what is queued, without moving time.
  template <typename T>
  T Finish(const ui::Future<T>& future) {
    // The operation must be able to end with what is already queued. One that waits for a held
    // answer or a timeout needs that answer or the clock first.
    scheduler_.RunQueued();
    return OutcomeOf(future);
  }
  void Finish(const ui::Future<void>& future) {
    scheduler_.RunQueued();
    OutcomeOf(future);
  }

  // The broker answers `method` as if it had no handler for it.
  void Unhandled(const char* method) {
    host_.On(method, [](const Value&, MethodResponder r) { r.NotImplemented(); });
  }

  // A loaded controller: enabled, the Russian sites bypassed, a.com and b.com listed.
  void LoadDefault() {
    host_.Reply("getSettings", SettingsReply(true, true, {"a.com", "b.com"}));
    Finish(controller_->Load());
  }

  ui::testing::MessengerPair pair_{ui::testing::PostTo(scheduler_)};
  ui::testing::ScriptedChannel host_{pair_.host(), "lumitrove/site_routing"};
  std::shared_ptr<SiteRoutingController> controller_ = SiteRoutingController::Create(pair_.app());
  int notifications_ = 0;
};

TEST_F(SiteRoutingControllerTest, LoadAcceptsCleanValuesAndKeepsDirtyOnes) {
  LoadDefault();
  ASSERT_TRUE(controller_->settings());
  EXPECT_EQ(controller_->SelectedDomains(), (std::set<std::string>{"a.com", "b.com"}));
  EXPECT_FALSE(controller_->IsDirty());
  EXPECT_FALSE(controller_->CanSave());
  EXPECT_EQ(notifications_, 2);  // loading, loaded

  // A clean reload follows the broker.
  host_.Reply("getSettings", SettingsReply(false, true, {"c.com"}));
  // Nothing was edited since the first load, so the pending values are replaced as well.
  Finish(controller_->Load());
  EXPECT_FALSE(controller_->enabled());
  EXPECT_EQ(controller_->SelectedDomains(), (std::set<std::string>{"c.com"}));

  // A dirty one keeps what the user changed and judges it against the new settings.
  controller_->SetEnabled(true);
  // The broker now agrees with the user that exceptions are on, so the switch no longer differs.
  // The values stay dirty because the pending list is still c.com while the confirmed one is
  // d.com.
  host_.Reply("getSettings", SettingsReply(true, true, {"d.com"}));
  Finish(controller_->Load());
  EXPECT_TRUE(controller_->enabled());
  EXPECT_EQ(controller_->SelectedDomains(), (std::set<std::string>{"c.com"}));
  EXPECT_TRUE(controller_->IsDirty());
  EXPECT_TRUE(controller_->settings()->excluded_domains.contains("d.com"));
}

TEST_F(SiteRoutingControllerTest, LoadFailuresBecomeTheScreensMessages) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::optional<std::string> message;
  };
  ValueList too_many;
  for (int i = 0; i < 257; ++i) too_many.push_back("d" + std::to_string(i) + ".com");
  // A missing handler and the code "unsupported" both end as a successful load of unavailable
  // settings, so no message is expected for them. The others leave the controller without
  // settings.
  const std::vector<Case> cases = {
      {"no handler is the unavailable state, not an error", [this] { Unhandled("getSettings"); },
       std::nullopt},
      {"busy", [this] { host_.Fail("getSettings", "busy", "x"); },
       "Дождитесь завершения подключения или проверки пинга и повторите."},
      {"unsupported code", [this] { host_.Fail("getSettings", "unsupported", "x"); }, std::nullopt},
      {"storage", [this] { host_.Fail("getSettings", "site_routing_storage", "x"); },
       "Не удалось загрузить настройки сайтов. Повторите попытку."},
      {"257 domains",
       [this, too_many] { host_.Reply("getSettings", SettingsReply(true, true, too_many)); },
       "Не удалось загрузить настройки сайтов. Повторите попытку."},
  };
  for (const Case& c : cases) {
    c.script();
    // A new controller for each case, so that settings read in an earlier one can't hide a failed
    // load.
    auto controller = SiteRoutingController::Create(pair_.app());
    Finish(controller->Load());
    EXPECT_EQ(controller->message(), c.message) << c.name;
    EXPECT_FALSE(controller->IsLoading()) << c.name;
    if (!c.message) {
      ASSERT_TRUE(controller->settings()) << c.name;
      // The screen can tell an unavailable build from a load that hasn't succeeded: the first has
      // settings, the second has none.
      EXPECT_EQ(*controller->settings(), SiteRoutingSettings::Unavailable()) << c.name;
    } else {
      EXPECT_FALSE(controller->settings()) << c.name;
    }
  }
}

TEST_F(SiteRoutingControllerTest, SilentBrokerTimesOutAfterThirtySeconds) {
  std::optional<MethodResponder> held;
  // Keeps the responder without answering, so the call stays open for as long as the test wants.
  host_.On("getSettings", [&](const Value&, MethodResponder r) { held = r; });
  ui::Future<void> load = controller_->Load();
  // The load is still waiting after 29 seconds, and one more second ends it. The controller counts
  // no time itself; the timeout reaches it as an exception and gets the general load text.
  scheduler_.Advance(29s);
  EXPECT_TRUE(controller_->IsLoading());
  scheduler_.Advance(1s);
  EXPECT_FALSE(controller_->IsLoading());
  EXPECT_EQ(controller_->message(), "Не удалось загрузить настройки сайтов. Повторите попытку.");
  held->Success(SettingsReply(true, true, {}));  // late: changes nothing
  scheduler_.RunQueued();
  EXPECT_FALSE(controller_->settings());
}

TEST_F(SiteRoutingControllerTest, SaveSendsSortedPendingValuesAndTakesWhatWasStored) {
  LoadDefault();
  controller_->RemoveDomain("a.com");
  // The broker stores z.com where c.com was sent, so the checks after saving can tell the stored
  // values from the pending ones.
  ValueMap stored = SettingsReply(true, false, {"b.com", "z.com"});
  host_.On("saveSettings", [&](const Value& args, MethodResponder r) {
    // The list has an order here: b.com was loaded and c.com added later, and they must arrive
    // sorted.
    EXPECT_EQ(args, Value(ValueMap{{"enabled", true},
                                   {"bypassRussianDomains", false},
                                   {"excludedDomains", ValueList{"b.com", "c.com"}}}));
    r.Success(ValueMap{{"settings", stored}, {"reconnecting", false}});
  });
  host_.Reply("normalizeDomain", ValueMap{{"ascii", "c.com"}, {"display", "c.com"}});
  // The controller lists the ASCII form from the reply, not the text that was typed.
  ASSERT_TRUE(Finish(controller_->AddDomain("C.com")));
  controller_->SetBypassRussianDomains(false);
  ASSERT_TRUE(controller_->CanSave());

  const std::optional<SiteRoutingSaveResult> result = Finish(controller_->Save());
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->reconnecting);
  EXPECT_EQ(controller_->SelectedDomains(), (std::set<std::string>{"b.com", "z.com"}));
  EXPECT_FALSE(controller_->BypassRussianDomains());
  // Clean although the broker changed the list, because the pending values were replaced together
  // with the settings.
  EXPECT_FALSE(controller_->IsDirty());
  EXPECT_FALSE(controller_->IsSaving());
  EXPECT_FALSE(controller_->message());
}

TEST_F(SiteRoutingControllerTest, FailedSavesKeepThePendingValues) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string message;
  };
  const std::string kSaveFailed =
      "Не удалось подтвердить сохранение. Ваш список остался на экране — повторите попытку.";
  const std::vector<Case> cases = {
      {"busy", [this] { host_.Fail("saveSettings", "busy", "x"); },
       "Дождитесь завершения подключения или проверки пинга и повторите."},
      {"helper stopped", [this] { host_.Fail("saveSettings", "unsupported", "x"); },
       "Исключения сайтов недоступны в этой сборке."},
      {"confirmed as unsupported",
       [this] {
         // The call itself succeeds, but its settings say the feature is unsupported, which Save
         // treats as a failure.
         host_.Reply("saveSettings", ValueMap{{"settings", SettingsReply(true, true, {}, false)},
                                              {"reconnecting", false}});
       },
       "Исключения сайтов недоступны в этой сборке."},
      {"storage", [this] { host_.Fail("saveSettings", "site_routing_storage", "x"); }, kSaveFailed},
      {"malformed",
       [this] {
         // The settings are absent and the flag is text, so the reply can't be read. Such an error
         // has no site-routing code and gets the general save text.
         host_.Reply("saveSettings", ValueMap{{"reconnecting", "no"}});
       },
       kSaveFailed},
  };
  for (const Case& c : cases) {
    // From the second round on the controller is still dirty from the failed save, so this load
    // renews the confirmed settings but leaves the pending list empty.
    LoadDefault();
    controller_->ClearDomains();
    c.script();
    EXPECT_FALSE(Finish(controller_->Save())) << c.name;
    EXPECT_EQ(controller_->message(), c.message) << c.name;
    EXPECT_TRUE(controller_->SelectedDomains().empty()) << c.name;
    EXPECT_TRUE(controller_->CanSave()) << c.name;  // still dirty: the user can retry
    // The confirmed settings still hold a.com and b.com; the failed save changed neither them nor
    // the pending values.
    EXPECT_EQ(controller_->settings()->excluded_domains.size(), 2u) << c.name;
  }
}

TEST_F(SiteRoutingControllerTest, AddingADomain) {
  struct Case {
    const char* name;
    std::string input;
    std::function<void()> script;
    bool added;
    std::optional<std::string> input_error;
  };
  const std::string kFormat =
      "Введите домен или ссылку http/https без логина и пароля. IP-адреса и маски не "
      "поддерживаются.";
  const std::vector<Case> cases = {
      {"blank", "  ", [] {}, false, "Введите домен или ссылку на сайт."},
      {"new", " https://Пример.РФ/path ",
       [this] {
         // The broker does the whole conversion: scheme, path, spaces and capitals are gone only
         // in its reply.
         host_.Reply("normalizeDomain",
                     ValueMap{{"ascii", "xn--e1afmkfd.xn--p1ai"}, {"display", "пример.рф"}});
       },
       true, std::nullopt},
      {"already listed", "www.A.com",
       [this] {
         // The input differs from a.com as text and is recognised as a duplicate only by the
         // normalised form.
         host_.Reply("normalizeDomain", ValueMap{{"ascii", "a.com"}, {"display", "a.com"}});
       },
       false, "Этот домен уже есть в списке."},
      {"refused by the broker", "10.0.0.1",
       [this] { host_.Fail("normalizeDomain", "site_routing_domain_invalid", "x"); }, false,
       kFormat},
      {"not canonical", "x",
       [this] {
         // The broker accepts the input but answers with a capital letter. Reading the reply
         // fails, and the user sees the same text as for a refused domain.
         host_.Reply("normalizeDomain", ValueMap{{"ascii", "X.com"}, {"display", "X.com"}});
       },
       false, kFormat},
      {"no handler", "c.com", [this] { Unhandled("normalizeDomain"); }, false,
       "Исключения сайтов недоступны в этой сборке."},
      {"other failure", "c.com", [this] { host_.Fail("normalizeDomain", "storage_failed", "x"); },
       false, "Не удалось проверить домен. Повторите попытку."},
  };
  for (const Case& c : cases) {
    // Starting afresh keeps a domain added in one case from being a duplicate or an extra entry in
    // the next.
    controller_ = SiteRoutingController::Create(pair_.app());
    LoadDefault();
    c.script();
    // Taken after the load, so that its own call isn't counted.
    const size_t calls = host_.calls().size();
    EXPECT_EQ(Finish(controller_->AddDomain(c.input)), c.added) << c.name;
    EXPECT_EQ(controller_->InputError(), c.input_error) << c.name;
    EXPECT_FALSE(controller_->IsAdding()) << c.name;
    // A blank input is refused before the broker is asked. Any other goes out exactly as typed,
    // with its spaces and capitals.
    if (c.input != "  ") {
      ASSERT_GT(host_.calls().size(), calls) << c.name;
      EXPECT_EQ(host_.calls().back().arguments, Value(ValueMap{{"input", c.input}})) << c.name;
    }
  }
  // The display form is kept for the domain the user added; the broker's own have none.
  controller_ = SiteRoutingController::Create(pair_.app());
  LoadDefault();
  host_.Reply("normalizeDomain",
              ValueMap{{"ascii", "xn--e1afmkfd.xn--p1ai"}, {"display", "пример.рф"}});
  ASSERT_TRUE(Finish(controller_->AddDomain("пример.рф")));
  const std::vector<SiteRoutingDomain> domains = controller_->domains();
  // Sorted by ASCII form, the added domain comes third, after a.com and b.com.
  ASSERT_EQ(domains.size(), 3u);
  EXPECT_EQ(domains[0], (SiteRoutingDomain{"a.com", "a.com"}));
  EXPECT_EQ(domains[2], (SiteRoutingDomain{"xn--e1afmkfd.xn--p1ai", "пример.рф"}));
  controller_->ClearInputError();
  EXPECT_FALSE(controller_->InputError());
}

// The broker stores the ASCII forms only: a list read back shows each domain's Unicode form,
// and a domain whose labels do not decode to that same domain as it is stored.
TEST_F(SiteRoutingControllerTest, AListReadBackShowsTheDisplayForms) {
  // The domains are sent unsorted on purpose: the expected list below is in ascending ASCII order,
  // whatever order the broker used.
  host_.Reply("getSettings", SettingsReply(true, true,
                                           {"xn--e1afmkfd.xn--p1ai", "a.com", "xn--zz.com",
                                            "xn--a-ecp.ru", "xn--r0a8biqsd.ru"}));
  Finish(controller_->Load());
  EXPECT_EQ(controller_->domains(),
            (std::vector<SiteRoutingDomain>{
                {"a.com", "a.com"},
                // «a⒈.ru», which reads as another domain.
                {"xn--a-ecp.ru", "xn--a-ecp.ru"},
                {"xn--e1afmkfd.xn--p1ai", "пример.рф"},
                // «Пример.ru» with a capital, which is not how this domain is written.
                {"xn--r0a8biqsd.ru", "xn--r0a8biqsd.ru"},
                // No Unicode form at all.
                {"xn--zz.com", "xn--zz.com"}}));
}

TEST_F(SiteRoutingControllerTest, TheListHoldsAtMost256Domains) {
  ValueList full;
  // Exactly the limit, so the list is still read, but there is no room for another domain.
  for (int i = 0; i < 256; ++i) full.push_back("d" + std::to_string(i) + ".com");
  host_.Reply("getSettings", SettingsReply(true, true, full));
  Finish(controller_->Load());
  const size_t calls = host_.calls().size();
  EXPECT_FALSE(Finish(controller_->AddDomain("e.com")));
  EXPECT_EQ(controller_->InputError(), "Можно добавить не более 256 доменов.");
  // The refusal comes from the controller's own count, without a call to the broker.
  EXPECT_EQ(host_.calls().size(), calls);
}

TEST_F(SiteRoutingControllerTest, WithExceptionsOffOnlyTheMainSwitchWorks) {
  host_.Reply("getSettings", SettingsReply(false, true, {"a.com"}));
  Finish(controller_->Load());
  // The broker would accept c.com, so the refusal that follows can come only from the switch being
  // off.
  host_.Reply("normalizeDomain", ValueMap{{"ascii", "c.com"}, {"display", "c.com"}});
  EXPECT_FALSE(Finish(controller_->AddDomain("c.com")));
  controller_->RemoveDomain("a.com");
  controller_->ClearDomains();
  controller_->SetBypassRussianDomains(false);
  EXPECT_EQ(controller_->SelectedDomains(), (std::set<std::string>{"a.com"}));
  EXPECT_TRUE(controller_->BypassRussianDomains());
  // Nothing can be saved because nothing changed, not because exceptions are off: CanSave doesn't
  // look at the switch. Turning it on below differs from the confirmed value, and that alone makes
  // saving possible.
  EXPECT_FALSE(controller_->CanSave());
  controller_->SetEnabled(true);
  EXPECT_TRUE(controller_->enabled());
  EXPECT_TRUE(controller_->CanSave());
}

TEST_F(SiteRoutingControllerTest, OneOperationAtATime) {
  LoadDefault();
  std::optional<MethodResponder> held;
  host_.On("normalizeDomain", [&](const Value&, MethodResponder r) { held = r; });
  // The future is kept while the answer is held, so the check is still running during all the
  // calls below.
  ui::Future<bool> adding = controller_->AddDomain("c.com");
  scheduler_.RunQueued();
  ASSERT_TRUE(controller_->IsAdding());
  // While the check runs, editing, loading and saving are ignored.
  controller_->SetEnabled(false);
  controller_->RemoveDomain("a.com");
  const size_t calls = host_.calls().size();
  // Returns at its guard without a call, so it finishes at once although the domain check is still
  // open.
  Finish(controller_->Load());
  EXPECT_FALSE(Finish(controller_->Save()));
  EXPECT_FALSE(Finish(controller_->AddDomain("d.com")));
  EXPECT_EQ(host_.calls().size(), calls);
  EXPECT_TRUE(controller_->enabled());
  EXPECT_EQ(controller_->SelectedDomains().size(), 2u);
  // The refused calls haven't disturbed the first operation: once answered, it ends as usual and
  // adds the domain.
  held->Success(ValueMap{{"ascii", "c.com"}, {"display", "c.com"}});
  EXPECT_TRUE(Finish(adding));
}

TEST_F(SiteRoutingControllerTest, LateAnswersAfterDisposeChangeNothing) {
  LoadDefault();
  std::optional<MethodResponder> held;
  for (const char* method : {"getSettings", "saveSettings", "normalizeDomain"}) {
    host_.On(method, [&](const Value&, MethodResponder r) { held = r; });
  }
  // Makes the values dirty. Without a change Save would return at once and no call would be left
  // open.
  controller_->ClearDomains();
  ui::Future<std::optional<SiteRoutingSaveResult>> saving = controller_->Save();
  scheduler_.RunQueued();
  // Counted after Save has announced its start, so any later difference would come from the late
  // answer.
  const int before = notifications_;
  controller_->Dispose();
  // The late confirmation says exceptions are off, while the loaded settings say on. Had it been
  // taken, the check of `enabled` below would fail.
  held->Success(ValueMap{{"settings", SettingsReply(false, false, {})}, {"reconnecting", false}});
  EXPECT_FALSE(Finish(saving));
  // The operation still runs to its end after Dispose and lowers its own flag, but returns no
  // result.
  EXPECT_FALSE(controller_->IsSaving());
  EXPECT_TRUE(controller_->settings()->enabled);  // the late confirmation was not taken
  EXPECT_EQ(notifications_, before);
  EXPECT_EQ(controller_->listener_count(), 0u);
  // A disposed controller does nothing at all.
  Finish(controller_->Load());
  // The broker would only hold this call, so the future can be finished here only because the
  // guard refuses before asking.
  EXPECT_FALSE(Finish(controller_->AddDomain("c.com")));
}

}  // namespace
}  // namespace lumitrove::app
