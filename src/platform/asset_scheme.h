#pragma once
// Serves the embedded front end at velmir://app/.
#include <webkit2/webkit2.h>

#include "platform/app_context.h"

namespace velmir {

// Registers the "velmir" scheme on the context and marks it secure and CORS-enabled. `context`
// must outlive the web context.
void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace velmir
