#pragma once
// Replacing a file's whole content so that a failure leaves the old file as it was.

#include <filesystem>
#include <string>
#include <string_view>

// Writes data to a temporary file beside target, flushes it to disk and renames it over
// target, keeping an existing file's permissions; on failure the temporary file is removed
// and target is left as it was. error, when given, receives the reason; created, when given,
// tells whether the temporary file could be made at all (false: nothing could be written there).
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view data, std::string* error = nullptr,
                         bool* created = nullptr);
