#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumitrove::engine {

// Whole IP packets back to back in one buffer: what one large segment of a stack becomes once
// cut, handed on in one piece. Clear keeps the storage, so a batch can be reused.
class PacketBatch {
 public:
  void Append(std::span<const std::uint8_t> packet) {
    ends_.push_back(bytes_.size() + packet.size());
    bytes_.insert(bytes_.end(), packet.begin(), packet.end());
  }
  void Clear() {
    bytes_.clear();
    ends_.clear();
  }
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::span<const std::uint8_t> operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::span(bytes_).subspan(begin, ends_[i] - begin);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<size_t> ends_;
};

}  // namespace lumitrove::engine
