#include "runtime/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmir {
namespace {

constexpr size_t kRead = 1 << 20;
constexpr size_t kMinRead = 1 << 16;

}  // namespace

void LineReader::make_room(size_t want) {
  if (!skipping_ && head_.capacity() > 0) std::string().swap(head_);  // the cut line was handed on
  const size_t held = end_ - begin_;
  if (cap_ > 4 * kRead && held + want <= kRead) {
    // The long line that grew the buffer has been handed on: back to the usual size, even while a flood
    // of small lines never leaves the buffer empty.
    auto data = std::make_unique_for_overwrite<char[]>(kRead);
    if (held > 0) std::memcpy(data.get(), data_.get() + begin_, held);
    data_ = std::move(data);
    cap_ = kRead;
    scanned_ -= begin_;
    begin_ = 0;
    end_ = held;
  }
  if (begin_ > 0) {
    std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (cap_ - end_ < want) {
    // A long line grows the buffer (up to about twice the longest line shown whole).
    // Never past what the longest line that can be handed out whole needs.
    const size_t most = max_value_line_ >= kNoLimit / 4 ? kNoLimit : max_value_line_ + max_line_ + 2 * kMinRead;
    size_t cap = std::max({kRead, std::min(cap_ * 2, most), end_ + want});
    auto data = std::make_unique_for_overwrite<char[]>(cap);
    if (end_ > 0) std::memcpy(data.get(), data_.get(), end_);
    data_ = std::move(data);
    cap_ = cap;
  }
}

LineReader::Fill LineReader::fill() {
  make_room(kMinRead);
  for (;;) {
    ssize_t n = ::read(fd_.get(), data_.get() + end_, cap_ - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return Fill::data;
    }
    if (n == 0) return Fill::end;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Fill::data;
    error_ = errno;
    return Fill::failed;
  }
}

void LineReader::append(std::string_view bytes) {
  if (bytes.empty()) return;
  make_room(bytes.size());
  std::memcpy(data_.get() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

bool LineReader::take_rest(Line& line) {
  if (skipping_) {
    drop(std::string_view(data_.get() + begin_, end_ - begin_));
    begin_ = end_ = scanned_ = 0;
    line = cut_line();
    return true;
  }
  if (begin_ == end_) return false;
  line = whole(std::string_view(data_.get() + begin_, end_ - begin_));
  begin_ = scanned_ = end_;
  return true;
}

void LineReader::close() {
  fd_.reset();
  data_.reset();
  std::string().swap(head_);
  cap_ = begin_ = end_ = scanned_ = 0;
}

void LineReader::drop(std::string_view bytes) {
  left_out_ += bytes.size();
  const size_t crs = trailing_crs(bytes);
  trailing_cr_ = crs == bytes.size() ? trailing_cr_ + crs : crs;
}

// The line whose head was kept; the head stays until the next fill() or append().
Line LineReader::cut_line() {
  skipping_ = false;
  if (left_out_ > trailing_cr_) return {head_, true, left_out_ - trailing_cr_};
  // Only line ends were dropped: the head itself decides.
  return whole(head_);
}

}  // namespace velmir
