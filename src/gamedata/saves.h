#pragma once
// Save import and export for the user data folder's "doc".

#include <filesystem>
#include <string>
#include <vector>

// A ZIP archive of the whole "doc" when target ends in ".zip" (any case), else a copy of
// "character.2.dat". The target is replaced only once the new file is complete.
bool ExportSaveFile(const std::filesystem::path& user_dir, const std::filesystem::path& target, std::string& message);

// Imports save files and save archives, in order, into "doc", after backing the current
// saves up into a new "doc_backup_<time>" folder; "doc" is made then, whatever follows. Each chosen file, and each archive as a
// whole, takes its place or not at all (an archive with a damaged entry, or whose directory
// ends before its count, is refused whole); the first that fails ends the import, keeping
// those before it. Names the program keeps for its own files are never taken.
bool ImportSaveFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& user_dir,
                     std::string& message);

// Copies the whole "doc" into dest_dir.
bool ExportUserData(const std::filesystem::path& user_dir, const std::filesystem::path& dest_dir, std::string& message);

// Copies a save file or a folder of saves into "doc", after a backup, as one set: every file
// takes its place or none does.
bool ImportUserData(const std::filesystem::path& source, const std::filesystem::path& user_dir, std::string& message);
