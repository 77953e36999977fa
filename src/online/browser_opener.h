#pragma once
// Opening the web pages the online frameworks ask for in the desktop's browser.

#include <string>

#include "java_classes/varnholt_runtime.h"

// Opens `url` through `open` when it is an http or https address (scheme in any case) the
// desktop may be handed: no control characters, white space or NUL, a host, at most 8 KiB.
// Prints "[ONLINE] Opening URL in browser: ..." for an opened link, escaped and, unless verbose
// logging is on, with its query values hidden. Callers decide about the online mode.
void OpenBrowserUrlIfHttp(const std::string& url, const LinkOpenerFn& open);
