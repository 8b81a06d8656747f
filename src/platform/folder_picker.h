#pragma once
// The native folder picker, shown on the main thread while the asking worker waits for its answer.
#include "core/services.h"

namespace velmir {

class GtkFolderPicker : public FolderPicker {
 public:
  explicit GtkFolderPicker(bool automation) : automation_(automation) {}
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;

 private:
  bool automation_;
};

}  // namespace velmir
