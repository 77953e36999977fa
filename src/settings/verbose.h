#pragma once
// The process-wide switch for detailed log lines. The shell sets it once at start-up,
// before any other thread exists; every subsystem asks it before printing a detailed line.

void SetVerboseLogging(bool on);
bool IsVerboseLogging();
