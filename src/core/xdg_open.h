#pragma once
// The desktop opener without a window: xdg-open, started with the client's standard streams and never
// waited for. Revealing opens the entry's parent folder.
#include "core/services.h"

namespace velmir {

// Starts `xdg-open target`; the system's error text when it cannot be started.
Status<> start_xdg_open(const std::string& target);

class XdgDesktopOpener : public DesktopOpener {
 public:
  Status<> open(const std::string& target) override { return start_xdg_open(target); }
  Status<> reveal(const std::string& path) override;
};

}  // namespace velmir
