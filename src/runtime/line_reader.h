#pragma once
// Splitting a byte stream (a pipe, or bytes fed in pieces) into lines at "\n".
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
// decides what invalid UTF-8 becomes). A cut line was longer than the reader's max_line (line ends not
// counted): text holds its first max_line + 1 bytes, and left_out the count of the rest.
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
// allocation per line. Of a line longer than max_line only the head is kept; the rest is counted and
// dropped as it arrives, so a line of any size is read at the stream's pace in bounded memory.
class LineReader {
 public:
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();
  enum class Fill { data, end, failed };

  explicit LineReader(UniqueFd fd = UniqueFd(), size_t max_line = kNoLimit) : fd_(std::move(fd)), max_line_(max_line) {}

  int fd() const { return fd_.get(); }
  bool open() const { return fd_.valid(); }
  // The errno of the read that failed.
  int error() const { return error_; }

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
  void make_room(size_t want);
  Line whole(std::string_view text) const;
  void drop(std::string_view bytes);
  Line cut_line();

  UniqueFd fd_;
  size_t max_line_;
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
    if (end_ - begin_ > max_line_) {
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
  const size_t shown = text.size() - trailing_crs(text);
  if (shown <= max_line_) return {text};
  return {text.substr(0, max_line_ + 1), true, shown - (max_line_ + 1)};
}

}  // namespace velmir
