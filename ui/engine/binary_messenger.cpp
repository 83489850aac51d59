/*
 * Wraps an answer callback so that it runs once, however many copies of the reply exist. The
 * copies share one state, and if the last goes away unanswered, the callback gets nullopt.
 */
#include "ui/engine/binary_messenger.h"

#include <utility>

namespace lumitrove::ui {
namespace {

const uint8_t kEmpty = 0;

}  // namespace

// An empty vector's data() may be null, which the C interface reads as "not handled".
const uint8_t* NonNullData(const Bytes& bytes) { return bytes.empty() ? &kEmpty : bytes.data(); }

struct BinaryReply::State {
  explicit State(Fn f) : fn(std::move(f)) {}
  ~State() {
    if (fn) fn(std::nullopt);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Fn fn;  // empty once answered
};

BinaryReply::BinaryReply(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}

void BinaryReply::operator()(std::optional<Bytes> answer) const {
  if (!state_ || !state_->fn) return;
  // Emptied before the call, so a second answer made from inside the callback finds nothing to
  // run.
  Fn fn = std::exchange(state_->fn, nullptr);
  fn(std::move(answer));
}

bool BinaryReply::answered() const { return !state_ || !state_->fn; }

}  // namespace lumitrove::ui
