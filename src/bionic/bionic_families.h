#pragma once
// Registration of each family of the library, called by BionicRuntime::RegisterAll in the
// order of the library's name list. Each family lives in its own source file.

#include "bionic/bionic_libc.h"

void RegisterCodeStubs(BionicRuntime& rt);
