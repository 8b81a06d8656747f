#pragma once
// The message the window sends the web process's extension (web_extension/collector.cpp) to ask for a
// garbage collection; the extension answers with a message of the same name once it has collected.
namespace velmir {
inline constexpr char kCollectMessage[] = "velmir-collect";
}  // namespace velmir
