#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wendro {

// FNV-1a, 64 bit. The packer and the lookup must agree on it.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// One slot of the open-addressed table laid out by the packer. An empty slot has key_size 0.
struct AssetSlot {
  const char* key;
  std::uint32_t key_size;
  std::uint32_t offset;  // into the blob
  std::uint32_t size;    // compressed size
};

struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data;  // Brotli stream
  std::size_t size;
};

// Read-only table of Brotli-compressed files living in the program image. The slot count is a
// power of two with at most half the slots used, so a lookup probes a short run.
class AssetTable {
 public:
  constexpr AssetTable(const AssetSlot* slots, std::size_t slot_count, const std::uint8_t* blob,
                       std::size_t entry_count)
      : slots_(slots), slot_count_(slot_count), blob_(blob), entry_count_(entry_count) {}

  bool find(std::string_view key, AssetEntry& out) const {
    if (slot_count_ == 0) {
      return false;
    }
    std::size_t mask = slot_count_ - 1;
    for (std::size_t i = asset_key_hash(key) & mask;; i = (i + 1) & mask) {
      const AssetSlot& s = slots_[i];
      if (s.key_size == 0) {
        return false;
      }
      if (std::string_view(s.key, s.key_size) == key) {
        out = {key, blob_ + s.offset, s.size};
        return true;
      }
    }
  }

  std::size_t size() const { return entry_count_; }

  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < slot_count_; ++i) {
      const AssetSlot& s = slots_[i];
      if (s.key_size != 0) {
        f(AssetEntry{{s.key, s.key_size}, blob_ + s.offset, s.size});
      }
    }
  }

 private:
  const AssetSlot* slots_;
  std::size_t slot_count_;
  const std::uint8_t* blob_;
  std::size_t entry_count_;
};

// The table compiled into this program (each program links exactly one table library).
const AssetTable& embedded_assets();

}  // namespace wendro
