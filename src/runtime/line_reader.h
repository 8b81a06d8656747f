#pragma once
// Splitting a byte stream (a pipe, or bytes fed in pieces) into lines at "\n".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "base/fd.h"

namespace velmir {

// One line as the reader hands it out, without its "\n"; the bytes are passed on as they came (a caller
// decides what invalid UTF-8 becomes). A cut line was longer than the reader's limit for it (line ends
// not counted): text holds its first max_line + 1 bytes, and left_out the count of the rest.
struct Line {
  std::string_view text;
  bool cut = false;
  uint64_t left_out = 0;

  // The text without one trailing "\r".
  std::string_view without_cr() const {
    return !text.empty() && text.back() == '\r' ? text.substr(0, text.size() - 1) : text;
  }
};

// Bytes read straight into one buffer and handed out as views: a flood of small lines costs no copy or
// allocation per line. A line may be max_line bytes long, or max_value_line when it starts with "{" or
// "[" (a JSON value, which is no use cut); the buffer grows only as far as a line really is. Of a longer
// line only the head is kept; the rest is counted and dropped as it arrives, so a line of any size is
// read at the stream's pace in bounded memory. (A value line within its limit but followed by more than
// max_line carriage returns before its "\n" is cut all the same: the buffer does not hold them all.)
class LineReader {
 public:
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();
  enum class Fill { data, end, failed };

  explicit LineReader(UniqueFd fd = UniqueFd(), size_t max_line = kNoLimit, size_t max_value_line = 0)
      : fd_(std::move(fd)), max_line_(max_line), max_value_line_(std::max(max_line, max_value_line)) {}

  int fd() const { return fd_.get(); }
  bool open() const { return fd_.valid(); }
  // The errno of the read that failed.
  int error() const { return error_; }
  // Bytes the buffer holds room for (what a long line made it grow to, until it shrinks back).
  size_t capacity() const { return cap_; }

  // Reads what the descriptor holds (blocking when it is empty and blocking): data (also for EAGAIN), end
  // at end of stream, failed on a read error (see error()).
  Fill fill();
  // Feeds bytes from elsewhere; never fails.
  void append(std::string_view bytes);
  // The next complete line; false when none is complete yet. The view lives until the next call.
  bool next_line(Line& line);
  // At the end of the stream: the unterminated rest; false when there is none.
  bool take_rest(Line& line);
  // Closes the descriptor and frees the buffer.
  void close();

 private:
  static size_t trailing_crs(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == '\r') ++n;
    return n;
  }
  size_t limit_of(char first) const { return first == '{' || first == '[' ? max_value_line_ : max_line_; }
  // Whether the unfinished line in the buffer is already too long to be handed out whole.
  bool overlong(std::string_view text) const {
    if (text.size() <= max_line_) return false;
    const size_t limit = limit_of(text[0]);
    if (limit == max_line_) return true;  // its head decides about carriage returns at the cut (cut_line)
    return text.size() - trailing_crs(text) > limit || text.size() - max_line_ > limit;
  }
  void make_room(size_t want);
  Line whole(std::string_view text) const;
  void drop(std::string_view bytes);
  Line cut_line();

  UniqueFd fd_;
  size_t max_line_;
  size_t max_value_line_;
  int error_ = 0;
  std::unique_ptr<char[]> data_;
  size_t cap_ = 0, begin_ = 0, end_ = 0, scanned_ = 0;
  bool skipping_ = false;
  std::string head_;
  uint64_t left_out_ = 0;
  uint64_t trailing_cr_ = 0;  // line ends at the end of what was dropped so far
};

// Inline: called once for every line of a flood.
inline bool LineReader::next_line(Line& line) {
  const char* base = data_.get();
  const void* nl = scanned_ < end_ ? std::memchr(base + scanned_, '\n', end_ - scanned_) : nullptr;
  const size_t at = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : end_;
  if (skipping_) {
    drop(std::string_view(base + begin_, at - begin_));
    if (!nl) {
      begin_ = end_ = scanned_ = 0;
      return false;
    }
    begin_ = scanned_ = at + 1;
    line = cut_line();
    return true;
  }
  if (!nl) {
    scanned_ = end_;
    if (overlong(std::string_view(base + begin_, end_ - begin_))) {
      // Too long to be shown whole: from here on only counted.
      const size_t keep = max_line_ + 1;
      head_.assign(base + begin_, keep);
      left_out_ = trailing_cr_ = 0;
      skipping_ = true;
      drop(std::string_view(base + begin_ + keep, end_ - begin_ - keep));
      begin_ = end_ = scanned_ = 0;
    }
    return false;
  }
  line = whole(std::string_view(base + begin_, at - begin_));
  begin_ = scanned_ = at + 1;
  return true;
}

// A line held whole in the buffer.
inline Line LineReader::whole(std::string_view text) const {
  if (text.size() <= max_line_) return {text};
  const size_t limit = limit_of(text[0]);
  const size_t shown = text.size() - trailing_crs(text);
  if (shown <= limit) return {text};
  return {text.substr(0, max_line_ + 1), true, shown - (max_line_ + 1)};
}

}  // namespace velmir
