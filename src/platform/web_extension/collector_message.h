#pragma once
// The message the window sends the web process's extension (web_extension/collector.cpp) to ask it to
// give memory back; its parameter is a boolean, true for the deep release after quiet. The extension
// answers with a message of the same name once it is done.
namespace velmir {
inline constexpr char kCollectMessage[] = "velmir-collect";
}  // namespace velmir
