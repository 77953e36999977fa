#pragma once
// Replacing files so that a failure, or a kill at any moment, leaves the old file or the new
// one whole, alone (file_replacement.h) or as a set (file_sets.h), and the start-up clean-up
// of what killed writes left (replacement_cleanup.h).

#include "platform/file_replacement.h"
#include "platform/file_sets.h"
#include "platform/replacement_cleanup.h"
