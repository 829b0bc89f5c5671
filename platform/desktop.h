// Desktop service: handing a URL or document to the user's desktop.
//
// Thread contract: any thread. OpenWithDesktop may block for a few seconds
// while the desktop's opener decides; call it where that is acceptable.
#pragma once

#include <string>

#include "qv/export.h"

namespace qv::platform {

// Asks the desktop's opener (xdg-open) to open the URL or file with the
// user's preferred program. True when the opener accepted it: it ended with
// status 0, or it is still busy handing over after a few seconds.
QV_EXPORT bool OpenWithDesktop(const std::string& target);

// Starts a web browser on the URL: the first program of $BROWSER (a
// colon-separated list, as the desktop tools read it) that starts, else
// x-www-browser, else sensible-browser. True when one started; it is not
// waited for.
QV_EXPORT bool OpenInBrowser(const std::string& url);

}  // namespace qv::platform
