// The runner's read path with a real child writing in awkward pieces: lines split across reads, lines
// far larger than one read and than what is shown, event lines longer than a text line may be, invalid
// UTF-8 and a partial last line. Every payload must be the bytes the tree path (parse and dump per line)
// gives, in order, then "complete".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/tasks/task_output.h"
#include "commands/tasks/task_runner.h"
#include "support/test_support.h"

namespace velmir {
namespace {

class RawSink : public EventSink {
 public:
  void emit_raw(const std::string& event, std::string payload_json) override {
    EXPECT_EQ(event, "react-event");
    payloads.push_back(std::move(payload_json));
  }
  std::vector<std::string> payloads;
};

std::string flood() {
  std::string text;
  text += "{\"type\": \"big\", \"content\": \"";
  for (int i = 0; i < 300000; ++i) text += "ab\\u4e2d\\n\\\"c\\\"";  // about 4.5 MB in one line
  text += "\", \"a\": [1, 2.50, -0]}\n";
  text += "{\"type\": \"small\", \"a\": [1e400]}\n";
  for (int i = 0; i < 20000; ++i) {
    text += "{\"type\": \"tool_progress\", \"state\": \"building\", \"name\": \"write_file\", \"chars\": " +
            std::to_string(i) + "}\r\n";
    if (i % 997 == 0) text += "plain \xFF text\n{\"k\": \"\xC3\"}\nDEBUG: x\n\n[1, {\"b\": 1, \"a\": 2}]\n";
  }
  // Around the longest line shown whole: at it (line ends do not count), one byte over, a character
  // across the cut, a "DEBUG:" line too long to show.
  const size_t max = kMaxLineBytes;
  text += std::string(max, 'z') + "\r\r\n";
  text += std::string(max + 1, 'z') + "\r\n";
  text += "w";
  for (size_t i = 0; i < max / 2 + 1; ++i) text += "\xC3\xA9";
  text += "\n";
  text += "DEBUG: " + std::string(3 * max, 'd') + "\n";
  // An event line past the text limit that does not parse: text, cut.
  text += "{" + std::string(2 * max, 'q') + "\n";
  text += "{\"type\": \"last\"}";
  return text;
}

// The payload a line gives: the tree path's, but an event line longer than kMaxEventLineBytes never
// reaches it whole: it is cut at a character boundary, and what was left out is counted in its marker.
std::optional<std::string> expected_event(std::string line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == '\r') --end;
  if (end > kMaxEventLineBytes) {
    std::string_view shown = cut_at_char_boundary(std::string_view(line).substr(0, end), kMaxLineBytes);
    line = std::string(shown) + "… [" + std::to_string(end - shown.size()) + " bytes not shown]";
  }
  return stdout_line_event_via_tree(line, "s1");
}

TEST(TaskStreamTest, PayloadsMatchTheTreePathWhateverTheReadsLookLike) {
  test::TempDir dir;
  const std::string text = flood();
  { std::ofstream(dir / "out.txt", std::ios::binary) << text; }
  // Pieces of 1 byte to over a megabyte, each flushed: lines straddle reads in every way.
  Command child("python3");
  child.arg("-c").arg(
      "import sys, time\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "sizes = [1, 7, 4093, 65537, 1000003, 3]\n"
      "i = k = 0\n"
      "while i < len(data):\n"
      "    n = sizes[k % len(sizes)]; k += 1\n"
      "    sys.stdout.buffer.write(data[i:i + n]); sys.stdout.flush(); i += n\n"
      "    if k % 50 == 0: time.sleep(0.001)\n");
  child.arg((dir / "out.txt").string());

  RawSink sink;
  RunControl control;
  auto [tx, rx] = OneShot<uint32_t>::make();
  run_task_child(child, "s1", sink, control, std::move(tx));

  std::vector<std::string> expected;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (auto payload = expected_event(text.substr(start, nl - start))) expected.push_back(*payload);
    start = nl + 1;
  }
  expected.push_back(complete_event("s1"));
  ASSERT_EQ(sink.payloads.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(sink.payloads[i], expected[i]) << "event " << i;
}

}  // namespace
}  // namespace velmir
