#include "pool/shard.h"

#include <cstdint>

namespace daxi::host {

bool in_shard(std::string_view path, const Shard& shard) {
  if (shard.count <= 1) return true;
  // FNV-1a, 64 bits: stable across machines and builds, unlike std::hash.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash % shard.count == shard.index - 1;
}

}  // namespace daxi::host
