#pragma once
// The app: scheme of the page's resources.
#include <webkit/webkit.h>

namespace vl::gtk {

// Registers the scheme on the context, secure and CORS-enabled. Main thread.
void registerAppScheme(WebKitWebContext* ctx);

}  // namespace vl::gtk
