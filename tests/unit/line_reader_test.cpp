// The one line reader: lines cut the same way however the bytes arrive, and a pipe read to its end.
#include "runtime/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velmir {
namespace {

struct Got {
  std::string text;
  bool cut;
  uint64_t left_out;
  bool operator==(const Got&) const = default;
};

// Trailing "\r"s are every caller's to strip; how many reach it depends on where the reads fell.
Got got(const Line& line) {
  std::string_view text = line.text;
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return {std::string(text), line.cut, line.left_out};
}

std::vector<Got> read_in_pieces(const std::string& bytes, size_t piece, size_t max_line, size_t max_value_line = 0) {
  LineReader reader(UniqueFd(), max_line, max_value_line);
  std::vector<Got> lines;
  Line line;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.append(std::string_view(bytes).substr(at, piece));
    while (reader.next_line(line)) lines.push_back(got(line));
  }
  if (reader.take_rest(line)) lines.push_back(got(line));
  return lines;
}

TEST(LineReaderTest, LinesAndCutsDoNotDependOnThePieces) {
  const std::string bytes = "abc\n\nabcd\r\r\nabcdef\nabcdefgh\r\nxy\nabcdefghij";
  const std::vector<Got> at_four = {{"abc", false, 0},  {"", false, 0},   {"abcd", false, 0}, {"abcde", true, 1},
                                    {"abcde", true, 3}, {"xy", false, 0}, {"abcde", true, 5}};
  const std::vector<Got> whole = {{"abc", false, 0},       {"", false, 0},         {"abcd", false, 0},
                                  {"abcdef", false, 0},    {"abcdefgh", false, 0}, {"xy", false, 0},
                                  {"abcdefghij", false, 0}};
  for (size_t piece : {1, 2, 3, 5, 64}) {
    EXPECT_EQ(read_in_pieces(bytes, piece, 4), at_four) << "pieces of " << piece;
    EXPECT_EQ(read_in_pieces(bytes, piece, LineReader::kNoLimit), whole) << "pieces of " << piece;
  }
}

// A line that may hold a JSON value gets the longer limit; cut, it keeps the same head as any line.
TEST(LineReaderTest, ValueLinesHaveTheirOwnLimit) {
  const std::string bytes = "{2345678\n[234567890\r\n{2345678\r\r\nabcde\n{\n x2345678\n";
  const std::vector<Got> expected = {{"{2345678", false, 0}, {"[234", true, 6}, {"{2345678", false, 0},
                                     {"abcd", true, 1},      {"{", false, 0},   {" x23", true, 5}};
  for (size_t piece : {1, 2, 3, 5, 64})
    EXPECT_EQ(read_in_pieces(bytes, piece, 3, 8), expected) << "pieces of " << piece;
}

// A long line grows the buffer; once it is handed on the buffer shrinks back, even while small lines
// keep arriving with one always unfinished.
TEST(LineReaderTest, TheBufferShrinksBackAfterALongLine) {
  LineReader reader(UniqueFd(), size_t{1} << 20, size_t{64} << 20);
  Line line;
  const std::string piece(size_t{1} << 20, 'x');
  reader.append("{\"k\":\"");
  for (int i = 0; i < 20; ++i) reader.append(piece);
  reader.append("\"}\n{\"a\":");
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_EQ(line.text.size(), (size_t{20} << 20) + 8);
  EXPECT_FALSE(line.cut);
  EXPECT_GE(reader.capacity(), size_t{20} << 20);
  for (int i = 0; i < 3; ++i) {
    reader.append("1}\n{\"a\":");
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(line.text, "{\"a\":1}");
  }
  EXPECT_LE(reader.capacity(), size_t{1} << 20);
}

TEST(LineReaderTest, APipeIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd write_end(fds[1]);
  LineReader reader{UniqueFd(fds[0])};
  const std::string bytes = "first\r\nsecond\nno newline";
  ASSERT_EQ(::write(write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  write_end.reset();

  std::vector<std::string> lines;
  Line line;
  LineReader::Fill how;
  do {
    how = reader.fill();
    while (reader.next_line(line)) lines.emplace_back(line.without_cr());
  } while (how == LineReader::Fill::data);
  EXPECT_EQ(how, LineReader::Fill::end);
  ASSERT_TRUE(reader.take_rest(line));
  lines.emplace_back(line.text);
  EXPECT_FALSE(reader.take_rest(line));
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "no newline"}));
}

}  // namespace
}  // namespace velmir
