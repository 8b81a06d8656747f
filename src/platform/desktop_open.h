#pragma once
// Hands URLs, files and folders to the desktop: xdg-open for opening; the file manager's D-Bus
// interface for showing an entry selected, with the parent folder opened when none answers.
#include "core/services.h"

namespace velmir {

class GtkDesktopOpener : public DesktopOpener {
 public:
  Status<> open(const std::string& target) override;
  Status<> reveal(const std::string& path) override;
};

}  // namespace velmir
