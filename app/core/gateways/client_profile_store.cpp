/*
 * Loads and stores the profile library as JSON text over the session channel, guarding the stored
 * text against being overwritten after a bad read. Read and Save both work on one shared state:
 * the read decides whether saves are allowed, and a single sending loop carries the saves out.
 * Save either starts that loop or leaves its text for the loop to pick up.
 */
#include "app/core/gateways/client_profile_store.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/gateways/channel_call.h"
#include "app/core/gateways/native_platform.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "rpc/wire_names.h"
#include "ui/async/spawn.h"

namespace lumitrove::app {

namespace internal {

struct ProfileStoreState {
  explicit ProfileStoreState(ui::BinaryMessenger& m) : messenger(&m) {}

  // A save waiting for the one in flight; newer saves replace its text and share its outcome.
  struct Waiting {
    std::string text;
    ui::Completer<void> done;
  };

  ui::BinaryMessenger* messenger;
  // Set when a read starts and cleared only once its reply proves usable, so a save made during a
  // running read is refused too.
  bool read_failed = false;
  // True from the save that starts SendInOrder until that loop finds nothing waiting.
  bool sending = false;
  std::optional<Waiting> waiting;
};

}  // namespace internal

namespace {

using State = internal::ProfileStoreState;
using namespace std::chrono_literals;

ui::Future<ClientLibrary> ReadFrom(std::shared_ptr<State> state) {
  // Failure is assumed first, so every early return below keeps saves refused unless it clears the
  // flag itself.
  state->read_failed = true;
  ui::Future<ChannelOutcome> call =
      CallChannel(state->messenger, rpc::kSessionChannel, "read", {}, 2s);
  const ChannelOutcome outcome = co_await call;
  if (!outcome.ok()) co_return ClientLibrary::Empty();
  if (outcome.value.is_null()) {
    state->read_failed = false;
    co_return ClientLibrary::Empty();
  }
  const std::string* text = outcome.value.AsString();
  if (text == nullptr) co_return ClientLibrary::Empty();
  if (IsBlank(*text)) {
    state->read_failed = false;
    co_return ClientLibrary::Empty();
  }
  // With exceptions off, malformed text yields a discarded value, which is no object and so takes
  // the same exit as "[1]".
  const Json json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) co_return ClientLibrary::Empty();
  try {
    ClientLibrary library = ClientLibrary::FromJson(json);
    state->read_failed = false;
    co_return library;
  } catch (const FormatError&) {
    co_return ClientLibrary::Empty();
  }
}

// Sends `text`, then whatever save came to wait meanwhile, until none waits.
ui::Future<void> SendInOrder(std::shared_ptr<State> state, std::string text,
                             ui::Completer<void> done) {
  while (true) {
    ui::Future<ChannelOutcome> call =
        CallChannel(state->messenger, rpc::kSessionChannel, "save", std::move(text));
    const ChannelOutcome outcome = co_await call;
    if (outcome.ok()) {
      done.Complete();
    } else {
      done.CompleteError(outcome.error);
    }
    // Nothing suspends between this check and clearing `sending`, so on the one loop no save can
    // slip in and be left waiting.
    if (!state->waiting) break;
    text = std::move(state->waiting->text);
    done = state->waiting->done;
    // Emptied before the next send, so a save made during that send forms a new group instead of
    // joining one whose text is already out.
    state->waiting.reset();
  }
  state->sending = false;
}

}  // namespace

ClientProfileStore::ClientProfileStore(ui::BinaryMessenger& messenger)
    : state_(std::make_shared<State>(messenger)) {}

bool ClientProfileStore::ReadFailed() const { return state_->read_failed; }

ui::Future<ClientLibrary> ClientProfileStore::Read() { return ReadFrom(state_); }

ui::Future<void> ClientProfileStore::Save(const ClientLibrary& library) {
  // After a failed read the caller holds the empty library, and saving that would replace stored
  // profiles nobody has seen.
  if (state_->read_failed) {
    return ui::MakeFailedFuture<void>(std::make_exception_ptr(
        StateError("Не удалось прочитать защищённое хранилище " +
                   std::string(LumitrovePlatformLabel()) + ". Перезапустите приложение.")));
  }
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would throw.
  std::string text = library.ToJson().dump(-1, ' ', false, Json::error_handler_t::replace);
  if (state_->sending) {
    // An existing entry is kept, because earlier waiting callers hold futures of its completer;
    // only the text changes.
    if (!state_->waiting) state_->waiting.emplace();
    state_->waiting->text = std::move(text);
    return state_->waiting->done.future();
  }
  state_->sending = true;
  ui::Completer<void> done;
  ui::Spawn(SendInOrder(state_, std::move(text), done));
  return done.future();
}

}  // namespace lumitrove::app
