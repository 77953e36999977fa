#pragma once
// The device identifier the game and the online services report.

#include <string>

struct PcConfig;

// Offline: "vehaw-ljuxytj-9144", touching no file. Online: the first line of "device_uid.txt" in
// the user data folder when it holds an identifier (8 or more characters once carriage returns,
// line feeds and spaces are trimmed from its end); otherwise a new "tvnpc-" identifier of 32
// lower-case hexadecimal digits, stored there for later runs, or kept in memory for this run
// when it cannot be stored. Serialised, so two first calls give one identifier.
std::string GetOrCreateDeviceUid(const PcConfig& config);
