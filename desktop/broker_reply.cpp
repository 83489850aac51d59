#include "desktop/broker_reply.h"

#include <string>
#include <utility>
#include <vector>

#include "desktop/channel_values.h"

namespace lumitrove::desktop {
namespace {

using nlohmann::json;

constexpr char kBrokerErrorCode[] = "native_host_error";
constexpr char kBrokerErrorMessage[] = "Не удалось выполнить операцию.";

// What a built value costs in memory. Every block the allocator hands out carries its
// bookkeeping and rounding (kBlock); an array element is counted as two cells, since a growing
// vector may reserve twice what it uses; an object member is a tree node holding its key's
// string, its value's cell and the node's colour and three links.
constexpr size_t kBlock = 16;
constexpr size_t kRootCell = sizeof(json);
constexpr size_t kArrayCell = 2 * sizeof(json);
constexpr size_t kObjectMember = sizeof(json::object_t::value_type) + 4 * sizeof(void*) + kBlock;

size_t TextBytes(size_t length) { return length + kBlock; }

// A text as the result keeps it: a copy of exactly its length. The parser hands each text over
// in its one reading buffer, whose capacity is that of the longest text or number read before.
json::string_t ExactText(const json::string_t& text) { return json::string_t(text); }

// The value's own blocks, beyond the cell that holds it.
size_t OwnBytes(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return sizeof(json::string_t) + kBlock +
             TextBytes(value.get_ref<const json::string_t&>().capacity());
    case json::value_t::array:
      return sizeof(json::array_t) + kBlock;
    case json::value_t::object:
      return sizeof(json::object_t) + kBlock;
    default:
      return 0;
  }
}

// Builds the result, refusing to go deeper than a channel value may be or to hold more than
// its budget.
class ResultBuilder {
 public:
  explicit ResultBuilder(size_t max_held_bytes) : max_held_bytes_(max_held_bytes) {}

  // A new result in place of any earlier one.
  void Restart() {
    *this = ResultBuilder(max_held_bytes_);
    present_ = true;
  }

  bool present() const { return present_; }
  bool too_deep() const { return too_deep_; }
  size_t held_bytes() const { return held_bytes_; }
  json Take() { return std::move(root_); }

  // A scalar, or the start of an array or object (an empty one), at `depth` below the
  // result itself (0). False when it would break the budget.
  bool Add(json value, int depth) {
    if (too_deep_) return true;
    if (depth > kMaxValueDepth) {
      // Nothing of it can be answered: let its memory go and ignore the rest of it.
      too_deep_ = true;
      root_ = nullptr;
      open_.clear();
      held_bytes_ = 0;
      return true;
    }
    bool container = value.is_structured();
    json* placed = Place(std::move(value));
    if (placed == nullptr) return false;
    if (container) open_.push_back(placed);
    return true;
  }
  void Key(const std::string& key) {
    if (!too_deep_) key_ = ExactText(key);
  }
  void Close() {
    if (!too_deep_) open_.pop_back();
  }

 private:
  json* Place(json value) {
    size_t cost = OwnBytes(value);
    if (open_.empty()) {
      cost += kRootCell;
    } else if (open_.back()->is_array()) {
      cost += kArrayCell;
    } else {
      cost += kObjectMember + TextBytes(key_.capacity());
    }
    // A member that replaces an earlier one of the same key keeps the earlier one's count, so
    // the count stays an upper bound.
    if (cost > max_held_bytes_ - held_bytes_) return nullptr;
    held_bytes_ += cost;
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    json& slot = parent.get_ref<json::object_t&>()[std::move(key_)];
    slot = std::move(value);
    return &slot;
  }

  size_t max_held_bytes_;
  bool present_ = false;
  bool too_deep_ = false;
  size_t held_bytes_ = 0;
  json root_;
  // The arrays and objects being filled, innermost last; each lives inside its parent, which
  // gains no element while a child is open, so the pointers stay valid.
  std::vector<json*> open_;
  std::string key_;
};

// The events of one reply body. Depth counts the open arrays and objects: the reply object's
// members are at depth 1, the error record's and the result's members at depth 2.
class ReplyHandler {
 public:
  explicit ReplyHandler(size_t max_held_bytes) : result_(max_held_bytes) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool value) { return Value(value); }
  bool number_integer(json::number_integer_t value) { return Value(value); }
  bool number_unsigned(json::number_unsigned_t value) { return Value(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return Value(value); }
  bool string(json::string_t& value) {
    return member_ == Member::kResult ? Value(ExactText(value)) : Value(std::move(value));
  }
  // JSON text holds no binary values.
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) { return Open(json::object()); }
  bool start_array(size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const json::exception&) { return false; }

  bool key(json::string_t& key) {
    if (depth_ == 1) {
      member_ = key == "id"       ? Member::kId
                : key == "error"  ? Member::kError
                : key == "result" ? Member::kResult
                                  : Member::kOther;
    } else if (depth_ == 2 && member_ == Member::kError && error_) {
      error_member_ = key == "code"      ? ErrorMember::kCode
                      : key == "message" ? ErrorMember::kMessage
                                         : ErrorMember::kOther;
    } else if (member_ == Member::kResult) {
      result_.Key(key);
    }
    return true;
  }

  std::optional<InboundReply> Reply() && {
    if (!id_) return std::nullopt;
    InboundReply reply;
    reply.id = *id_;
    if (error_) {
      std::string code = error_->code.value_or(kBrokerErrorCode);
      std::string message = error_->message.value_or(kBrokerErrorMessage);
      if (code.size() > kMaxBrokerCodeBytes || message.size() > kMaxBrokerMessageBytes) {
        code = kBrokerErrorCode;
        message = kBrokerErrorMessage;
      }
      reply.answer = BridgeReply::Failure(std::move(code), std::move(message));
    } else if (result_.present() && !result_.too_deep()) {
      reply.held_bytes = result_.held_bytes();
      reply.answer = BridgeReply::Success(result_.Take());
    } else {
      reply.answer = BridgeReply::Failure(kResponseInvalidCode, kResponseInvalidMessage);
    }
    reply.held_bytes += sizeof(InboundReply) + TextBytes(reply.answer.code.size()) +
                        TextBytes(reply.answer.message.size());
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

  static std::optional<std::string> ErrorText(const json& value, size_t longest) {
    if (!value.is_string()) return std::nullopt;
    return value.get_ref<const std::string&>().substr(0, longest + 1);
  }

  // A scalar, or an array or object just opened (empty), at the current depth.
  bool Value(json value) {
    if (depth_ == 0) return value.is_object();
    if (depth_ == 1) {
      switch (member_) {
        case Member::kId:
          id_.reset();
          if (value.is_number_unsigned()) id_ = value.get<uint64_t>();
          return true;
        case Member::kError:
          error_.reset();
          if (value.is_object()) error_.emplace();
          return true;
        case Member::kResult:
          result_.Restart();
          return result_.Add(std::move(value), 0);
        case Member::kOther:
          return true;
      }
    }
    if (member_ == Member::kResult) return result_.Add(std::move(value), depth_ - 1);
    if (depth_ == 2 && member_ == Member::kError && error_) {
      if (error_member_ == ErrorMember::kCode) {
        error_->code = ErrorText(value, kMaxBrokerCodeBytes);
      } else if (error_member_ == ErrorMember::kMessage) {
        error_->message = ErrorText(value, kMaxBrokerMessageBytes);
      }
    }
    return true;
  }

  bool Open(json empty) {
    if (!Value(std::move(empty))) return false;
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    if (depth_ >= 1 && member_ == Member::kResult) result_.Close();
    return true;
  }

  int depth_ = 0;
  Member member_ = Member::kOther;
  ErrorMember error_member_ = ErrorMember::kOther;
  std::optional<uint64_t> id_;
  std::optional<ErrorRecord> error_;
  ResultBuilder result_;
};

}  // namespace

std::optional<InboundReply> ReadBrokerReply(std::string_view body, size_t max_held_bytes) {
  ReplyHandler handler(max_held_bytes);
  if (!json::sax_parse(body, &handler, json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false)) {
    return std::nullopt;
  }
  return std::move(handler).Reply();
}

}  // namespace lumitrove::desktop
