/*
 * Reads a version leniently: leading 'v's are dropped, the text is split at dots, only pieces
 * read_piece accepts are kept, and the list is padded with zeros.
 */
#include "base/semver.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace velmir {
namespace {

std::optional<uint32_t> read_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps the 64-bit sum from overflowing, so "4294967296" is
    // rejected.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

VersionTriple parse_semver(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<uint32_t> numbers;
  for (;;) {
    size_t dot = text.find('.');
    if (auto n = read_piece(text.substr(0, dot))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  numbers.resize(std::max<size_t>(numbers.size(), 3), 0);
  return {numbers[0], numbers[1], numbers[2]};
}

}  // namespace velmir
