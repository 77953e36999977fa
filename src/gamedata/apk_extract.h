#pragma once
// What the host takes out of the game's APK: its ARM64 libraries and its resource files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Copies lib/arm64-v8a/ libTorvane.so, libc++_shared.so, libfmodex.so (required) and
// libPellin.so (optional) into out_dir. The libraries already there are replaced only once
// every wanted entry was read and checked. True also for a library of another build; the
// message names the build verdict.
bool ExtractArm64LibsFromApk(const std::filesystem::path& apk_path, const std::filesystem::path& out_dir,
                             std::string& message);

// Makes sure apk/res/ is unpacked in the data folder or the user folder; when it is in
// neither, unpacks the APK's resource archive into user_dir/apk. The completion marker
// asset_list_base.txt is written last, so an interrupted unpack is done again next time.
// Entries whose data is damaged are passed over, and then the marker is not written and the
// result is false: the message names them on a line after "Unpacked ...".
bool EnsureApkResExtracted(const std::filesystem::path& apk_path, const std::filesystem::path& data_dir,
                           const std::filesystem::path& user_dir, std::string& message);

// Unpacks a resource archive held in memory into out_dir (entries land under "res/").
// skipped counts the file entries that were not written. False, with the message naming
// them, also when entries were passed over as damaged.
bool ExtractZipBufferToDir(const uint8_t* data, size_t size, const std::filesystem::path& out_dir, uint64_t& count,
                           uint64_t& skipped, std::string& message);
