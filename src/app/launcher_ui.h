#pragma once
// The launcher window: shown before the game starts, on the main thread, before SDL exists.

#include "app/launcher_options.h"
#include "settings/config.h"

// Shows the launcher modally. True when the user chose Play: config then holds the launcher's
// edited copy (already saved to options.config_path). False for Quit, and at once, after the
// refusal line, when a screenshot option is set. The close button ends the process with 0;
// without a display the process ends with 1 after one line. The window is gone and its
// events are drained when this returns. The process stays in the "C" locale.
bool RunLauncherUi(const LauncherOptions& options, PcConfig& config);

// The launcher's self-tests, asked for through the environment: "TVN_LAUNCHER_LAYOUT_CHECK"
// prints the layout report and ends the process (1 with problems, else 0), with
// "TVN_LAUNCHER_SNAPSHOT" naming a PNG to write first; "TVN_LAUNCHER_CLOSE_CHECK" presses the
// close button after 0.8 s and ends with 1 when the process still runs 4 s later.
