#include "desktop/broker_reply.h"

#include <string>
#include <utility>

#include "desktop/channel_values.h"

namespace lumitrove::desktop {
namespace {

constexpr char kBrokerErrorCode[] = "native_host_error";
constexpr char kBrokerErrorMessage[] = "Не удалось выполнить операцию.";

// The events of one reply body. Depth counts the open arrays and objects: the reply object's
// members are at depth 1, the error record's and the result's members at depth 2. Every event
// inside a result goes to its builder; of the rest only the id and the error record's texts are
// kept, and a value of any other kind in their place clears them.
class ReplyHandler : public rpc::JsonEvents {
 public:
  explicit ReplyHandler(size_t max_held_bytes) : max_held_bytes_(max_held_bytes) {}

  bool Null() override { return InResult() ? result_->Null() : Other(); }
  bool Bool(bool value) override { return InResult() ? result_->Bool(value) : Other(); }
  bool Int(int64_t value) override { return InResult() ? result_->Int(value) : Other(); }
  bool Double(double value) override { return InResult() ? result_->Double(value) : Other(); }
  bool Uint(uint64_t value) override {
    if (InResult()) return result_->Uint(value);
    if (depth_ == 1 && member_ == Member::kId) {
      id_ = value;
      return true;
    }
    return Other();
  }
  bool String(std::string_view value) override {
    if (InResult()) return result_->String(value);
    if (InError(ErrorMember::kCode)) {
      error_->code = ErrorText(value, kMaxBrokerCodeBytes);
    } else if (InError(ErrorMember::kMessage)) {
      error_->message = ErrorText(value, kMaxBrokerMessageBytes);
    } else {
      return Other();
    }
    return true;
  }
  bool BeginObject() override { return Begin(true); }
  bool BeginList() override { return Begin(false); }
  bool EndObject() override { return End(true); }
  bool EndList() override { return End(false); }

  bool Key(std::string_view key) override {
    if (depth_ == 1) {
      member_ = key == "id"       ? Member::kId
                : key == "error"  ? Member::kError
                : key == "result" ? Member::kResult
                                  : Member::kOther;
    } else if (member_ == Member::kResult) {
      return result_->Key(key);
    } else if (depth_ == 2 && member_ == Member::kError && error_) {
      error_member_ = key == "code"      ? ErrorMember::kCode
                      : key == "message" ? ErrorMember::kMessage
                                         : ErrorMember::kOther;
    }
    return true;
  }

  std::optional<InboundReply> Reply() && {
    if (!id_) return std::nullopt;
    InboundReply reply;
    reply.id = *id_;
    size_t result_bytes = 0;
    std::optional<ui::Value> result;
    if (result_) {
      result_bytes = result_->held_bytes();
      result = std::move(*result_).Take();
    }
    if (error_) {
      std::string code = error_->code.value_or(kBrokerErrorCode);
      std::string message = error_->message.value_or(kBrokerErrorMessage);
      if (code.size() > kMaxBrokerCodeBytes || message.size() > kMaxBrokerMessageBytes) {
        code = kBrokerErrorCode;
        message = kBrokerErrorMessage;
      }
      reply.answer = BridgeReply::Failure(std::move(code), std::move(message));
    } else if (result) {
      reply.held_bytes = result_bytes;
      reply.answer = BridgeReply::Success(std::move(*result));
    } else {
      reply.answer = BridgeReply::Failure(kResponseInvalidCode, kResponseInvalidMessage);
    }
    reply.held_bytes += sizeof(InboundReply) + HeldTextBytes(reply.answer.code.size()) +
                        HeldTextBytes(reply.answer.message.size());
    return reply;
  }

 private:
  enum class Member { kId, kError, kResult, kOther };
  enum class ErrorMember { kCode, kMessage, kOther };

  // An error record's text, cut one byte past the longest passed on: that is enough to tell
  // that it is too long.
  struct ErrorRecord {
    std::optional<std::string> code;
    std::optional<std::string> message;
  };

  static std::string ErrorText(std::string_view value, size_t longest) {
    return std::string(value.substr(0, longest + 1));
  }

  // Whether the next value belongs to a result; at the result's start, a new one replaces any
  // earlier one.
  bool InResult() {
    if (depth_ == 0 || member_ != Member::kResult) return false;
    if (depth_ == 1) result_.emplace(max_held_bytes_);
    return true;
  }

  bool InError(ErrorMember member) const {
    return depth_ == 2 && member_ == Member::kError && error_ && error_member_ == member;
  }

  // A value outside the result that is not what its place keeps (an array or object just
  // opened included). At the top, anything but an object ends the reading.
  bool Other() {
    if (depth_ == 0) return false;
    if (depth_ == 1 && member_ == Member::kId) id_.reset();
    if (depth_ == 1 && member_ == Member::kError) error_.reset();
    if (InError(ErrorMember::kCode)) error_->code.reset();
    if (InError(ErrorMember::kMessage)) error_->message.reset();
    return true;
  }

  bool Begin(bool object) {
    bool go_on = true;
    if (InResult()) {
      go_on = object ? result_->BeginObject() : result_->BeginList();
    } else if (depth_ == 0) {
      go_on = object;
    } else {
      Other();
      if (depth_ == 1 && member_ == Member::kError && object) error_.emplace();
    }
    ++depth_;
    return go_on;
  }

  bool End(bool object) {
    --depth_;
    if (depth_ == 0 || member_ != Member::kResult) return true;
    return object ? result_->EndObject() : result_->EndList();
  }

  size_t max_held_bytes_;
  int depth_ = 0;
  Member member_ = Member::kOther;
  ErrorMember error_member_ = ErrorMember::kOther;
  std::optional<uint64_t> id_;
  std::optional<ErrorRecord> error_;
  std::optional<ChannelValueBuilder> result_;
};

}  // namespace

std::optional<InboundReply> ReadBrokerReply(std::string_view body, size_t max_held_bytes) {
  ReplyHandler handler(max_held_bytes);
  if (!rpc::ReadEvents(body, handler)) return std::nullopt;
  return std::move(handler).Reply();
}

}  // namespace lumitrove::desktop
