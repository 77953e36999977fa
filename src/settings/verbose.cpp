#include "settings/verbose.h"

namespace {

// Written once before other threads start and only read afterwards, so a plain bool.
bool g_verbose_logging = false;

}  // namespace

void SetVerboseLogging(bool on) { g_verbose_logging = on; }

bool IsVerboseLogging() { return g_verbose_logging; }
