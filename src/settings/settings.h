#pragma once
// Everything the settings subsystem offers the rest of the program.

#include "settings/config.h"
#include "settings/default_paths.h"
#include "settings/modes.h"
#include "settings/verbose.h"
#include "settings/window_geometry.h"
