#pragma once
// Registration of each family of the library, called by BionicRuntime::RegisterAll in the
// order of the library's name list. Each family lives in its own source file.

#include "bionic/bionic_libc.h"

void RegisterProcess(BionicRuntime& rt);
void RegisterMemory(BionicRuntime& rt);
void RegisterCodeStubs(BionicRuntime& rt);
void RegisterStrings(BionicRuntime& rt);
void RegisterCtype(BionicRuntime& rt);
void RegisterWchar(BionicRuntime& rt);
void RegisterPrintf(BionicRuntime& rt);
void RegisterScanf(BionicRuntime& rt);
void RegisterMaths(BionicRuntime& rt);
void RegisterStdio(BionicRuntime& rt);
void RegisterFiles(BionicRuntime& rt);
void RegisterTime(BionicRuntime& rt);
void RegisterThreads(BionicRuntime& rt);
void RegisterDynamicLinker(BionicRuntime& rt);
void RegisterSockets(BionicRuntime& rt);
void RegisterNameResolution(BionicRuntime& rt);
