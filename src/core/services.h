#pragma once
// What command bodies need from the desktop around them. The GTK layer implements these for the
// window; velmir-invoke and tests supply headless ones.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace velmir {

// Fixed-shape records keep their declared field order (ordered_json); free-form objects are built as
// nlohmann::json, whose keys are in byte order, and keep that order when converted.
using CommandResult = Result<nlohmann::ordered_json>;
// Answers one call exactly once; may be used from any thread.
using Answer = std::function<void(CommandResult)>;

// Events from the core to the page ("react-event", "install-progress", "download-progress").
// Thread-safe; events of one emitting thread reach the page in order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json: one serialised JSON value.
  virtual void emit_raw(const std::string& event, std::string payload_json) = 0;

  void emit(const std::string& event, const nlohmann::json& payload);
  void emit(const std::string& event, const nlohmann::ordered_json& payload);
};

// Hands files, folders and URLs to the desktop.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Opens a URL, file or folder with its default application; an error text when nothing could be started.
  virtual Status<> open(const std::string& target) = 0;
  // Shows the entry selected in a file manager.
  virtual Status<> reveal(const std::string& path) = 0;
};

// The native folder picker. Blocks the calling worker until the user answers; nullopt when cancelled,
// an error text when no picker could be shown.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual Result<std::optional<std::string>> pick_folder(const std::string& title) = 0;
};

struct Services {
  EventSink& events;
  DesktopOpener& desktop;
  FolderPicker& picker;
};

}  // namespace velmir
