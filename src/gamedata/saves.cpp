#include "gamedata/saves.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

#include "gamedata/file_walk.h"
#include "gamedata/game_data_status.h"
#include "gamedata/letter_case.h"
#include "gamedata/zip_reader.h"
#include "gamedata/zip_writer.h"
#include "platform/file_lookup.h"
#include "platform/file_replace.h"
#include "platform/job_locks.h"
#include "platform/name_room.h"

namespace fs = std::filesystem;

namespace {

const ZipMessages kSaveZipMessages{
    "Could not open backup zip.",
    "Invalid zip file.",
    "Invalid zip archive (missing EOCD).",
    "Corrupt zip directory.",
    "Corrupt zip directory.",
};

constexpr char kMainSave[] = "character.2.dat";

std::string MakeTimestampSuffix() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool HasLowerExt(const fs::path& path, const std::string& ext) {
    std::string actual = path.extension().string();
    std::transform(actual.begin(), actual.end(), actual.begin(), [](unsigned char c) { return std::tolower(c); });
    return actual == ext;
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// What a look-up of path, following links, finds: a regular file; something else (nothing, a
// dangling link or a link loop, as the walks take them); or nothing can be told (errno says why).
enum class FileKind { Regular, Other, Unknown };
FileKind KindOf(const fs::path& path) {
    struct stat status {};
    const Presence found = LookUp(path, status, true);
    if (found == Presence::There) return S_ISREG(status.st_mode) ? FileKind::Regular : FileKind::Other;
    return found == Presence::Missing || errno == ELOOP ? FileKind::Other : FileKind::Unknown;
}

// False with errno on failure.
bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    data.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) data.insert(data.end(), chunk, chunk + got);
    const bool ok = !std::ferror(f);
    const int error = ok ? 0 : errno;
    std::fclose(f);
    errno = error;
    return ok;
}

std::string Formatted(const char* format, size_t count, double kib, const fs::path& where) {
    char text[256];
    std::snprintf(text, sizeof(text), format, count, kib, where.c_str());
    return text;
}

bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    fs::path ca = fs::weakly_canonical(a, ec1);
    fs::path cb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

// Whether a chosen file is one the import takes: never one under a name the program keeps for
// its own files, which the clean-up would act on (the walks of folders pass over them).
bool IsTakenName(const fs::path& file) { return !HasReplacementMark(file.filename().native()); }

// Adds a copy of a save file under its own name in doc to the import's set; the file that
// already is that one counts as copied.
bool CopySaveInto(const fs::path& file, const fs::path& doc, ReplacementSet& set, std::string& reason) {
    const fs::path target = doc / file.filename();
    if (SamePath(file, target)) return true;
    FileReplacement copy;
    if (!PrepareCopy(file, target, Durability::WithSet, copy, &reason)) return false;
    set.Add(std::move(copy));
    return true;
}

// Why a copy of files into a folder is refused: both name one file there.
std::string SameFileWords(const std::string& both) {
    return "files name the same file where letter case makes no difference (" + both + ")";
}

// One folder inside the other (or the same), component by component.
bool Nested(const fs::path& a, const fs::path& b) { return PathIsInside(a, b) || PathIsInside(b, a); }

// The words for a file or folder that could not be read: its path and the system's words.
std::string UnreadableWords(const fs::path& path, const std::string& words) { return path.string() + ": " + words; }
std::string UnreadableWords(const WalkFault& fault) { return UnreadableWords(fault.path, std::strerror(fault.error)); }

// Copies every regular file under src to the same place under dst: each copy replaces its
// file once complete or, with a set, is left in the set to take its place with the rest.
// Dangling links and names of the program's own files are passed over, as by the count; an
// entry or folder that cannot be looked up or read (which may hold a save), or a save whose
// content cannot be read, fails the copy, naming it. copied, when given, counts the files copied.
bool CopyTree(const fs::path& src, const fs::path& dst, ReplacementSet* set, std::string& error,
              uint64_t* copied = nullptr) {
    MadeFolders own_folders;
    MadeFolders& folders = set ? set->folders() : own_folders;
    std::error_code ec;
    folders.Make(dst, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    bool ok = true;
    WalkFault unreadable;
    fs::path unread_save;
    WalkRegularFiles(src, [&](const fs::directory_entry& entry) {
        const fs::path target = dst / entry.path().lexically_relative(src);
        folders.Make(target.parent_path(), ec);
        if (ec) {
            error = ec.message();
            ok = false;
        } else if (set) {
            FileReplacement copy;
            ok = PrepareCopy(entry.path(), target, Durability::WithSet, copy, &error, &unread_save);
            if (ok) set->Add(std::move(copy));
        } else {
            ok = ReplaceFileWithCopy(entry.path(), target, &error, &unread_save);
        }
        if (ok && copied) ++*copied;
        return ok;
    }, &unreadable);
    if (!unread_save.empty()) error = UnreadableWords(unread_save, error);
    if (ok && !unreadable.path.empty()) {
        error = UnreadableWords(unreadable);
        return false;
    }
    return ok;
}

// What a backup of doc copies: whether doc holds saves (or may: a count that could not see
// everything), and the room they take in doc's file system (none when the backup, beside doc,
// lies on another).
struct BackupNeed {
    bool saves = false;
    uint64_t room = 0;
};

BackupNeed BackupNeedOf(const fs::path& user_dir) {
    const fs::path doc = user_dir / "doc";
    uint64_t files = 0, bytes = 0, room = 0;
    bool complete = true;
    BackupNeed need;
    if (!CountFilesInDir(doc, files, bytes, &complete, &room)) return need;
    need.saves = files != 0 || !complete;
    struct stat in_doc {}, beside_doc {};
    const bool apart = stat(doc.c_str(), &in_doc) == 0 && stat(user_dir.c_str(), &beside_doc) == 0 &&
                       in_doc.st_dev != beside_doc.st_dev;
    need.room = need.saves && !apart ? room : 0;
    return need;
}

// Copies doc into a new backup folder beside it when it holds saves (need). Every backup gets
// a folder of its own, built under a marked temporary name and named a backup only once
// complete: a kill leaves nothing that passes for one, and the next start removes what it
// left. name stays empty when there was nothing to back up. A save that cannot be read, or doc
// itself, fails the backup, naming it: the import must not go on without it.
bool BackUpSaves(const fs::path& user_dir, const BackupNeed& need, std::string& name, std::string& error) {
    const fs::path doc = user_dir / "doc";
    struct stat status {};
    if (LookUp(doc, status, true) == Presence::Unknown) {
        error = UnreadableWords({doc, errno});
        return false;
    }
    if (!need.saves) return true;
    const std::string base = "doc_backup_" + MakeTimestampSuffix();
    fs::path building;
    if (!MakeTempFolderBeside(user_dir / base, building, error)) return false;
    const auto give_up = [&building](std::string& why, std::string reason) {
        why = std::move(reason);
        DiscardTempFolder(building);
        return false;
    };
    if (!CopyTree(doc, building, nullptr, error)) return give_up(error, error);
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = n == 1 ? base : base + "_" + std::to_string(n);
        if (RenameFolderNoReplace(building, user_dir / candidate)) {
            name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) return give_up(error, std::strerror(errno));
    }
    return give_up(error, "no free backup folder name");
}

// The line a refusal for want of space adds when what it counted would fit but for the backup.
std::string BackupShare(const ZipExtractResult& result, uint64_t backup_room) {
    if (result.failure != ZipExtractFailure::NoSpace || result.needed - backup_room > result.available) return {};
    return "\nOf that, the backup of the saves in doc takes " + Megabytes(backup_room) + ".";
}

// The line a failed commit adds when a file it replaced could not be put back at once.
constexpr char kPutBackLater[] = "\nThe saves it replaced are put back at the next start.";

// Puts the files of a set in place together; null, or the file that failed (the set is then
// undone) and whether the files it replaced are back already.
const FileReplacement* PutInPlace(ReplacementSet& set, bool& restored) {
    size_t failed = 0;
    restored = true;
    return set.Commit(failed, &restored) ? nullptr : &set.files()[failed];
}

// The failure of a chosen archive: the extraction's, else the reader's words for damaged entries.
std::string ArchiveFailure(const std::string& name, const ZipExtractResult& result, const fs::path& doc) {
    if (result.failure != ZipExtractFailure::None) {
        return "Could not import " + name + ": " + DescribeExtractFailure(result, doc) + ".";
    }
    return kSaveZipMessages.directory_unreadable + "\nDamaged entries in " + name + ": " + DescribeDamagedEntries(result);
}

// A save archive's entries go to doc without the prefixes other tools give them.
ZipExtractRules SaveArchiveRules() {
    ZipExtractRules rules;
    rules.strip_prefix = [](std::string& name) {
        if (name.rfind("files/doc/", 0) == 0) {
            name.erase(0, 10);
        } else if (name.rfind("doc/", 0) == 0) {
            name.erase(0, 4);
        }
        return true;
    };
    return rules;
}

// A chosen save archive, its plan and the set its files are written into. The archive's
// directory and the plan go (Release) before the set takes its place.
struct ChosenArchive {
    ReplacementSet set;
    std::unique_ptr<ZipArchive> archive = std::make_unique<ZipArchive>();
    std::unique_ptr<ZipExtraction> extraction = std::make_unique<ZipExtraction>(&set);
    ZipExtractResult result;

    void Release() {
        result = {};
        extraction.reset();
        archive.reset();
    }
};

// Plans an opened save archive's entries for doc, reserved bytes taken before them in doc's
// file system; false with the message when the plan refuses it. Damage the directory shows is
// left for the write to refuse.
bool PlanSaveArchive(const std::string& name, const fs::path& doc, uint64_t reserved, ChosenArchive& chosen,
                     std::string& message) {
    if (chosen.extraction->Plan(*chosen.archive, doc, SaveArchiveRules(), chosen.result, reserved)) return true;
    message = ArchiveFailure(name, chosen.result, doc);
    return false;
}

// Writes a planned save archive's entries into its set, the whole archive or nothing: one
// damaged entry refuses it. False with the message.
bool WriteSaveArchive(const std::string& name, const fs::path& doc, ChosenArchive& chosen, std::string& message) {
    ZipExtractResult& result = chosen.result;
    // Damage the directory shows refuses the archive before anything is written.
    if (!result.damaged.empty() || !chosen.extraction->Write(result) || !result.damaged.empty()) {
        message = ArchiveFailure(name, result, doc);
        return false;
    }
    if (result.written == 0) {
        message = "Zip archive contained no valid save files.";
        return false;
    }
    return true;
}

// A save archive's entries, put in place together in doc, planned already (chosen) or now;
// adds the count of files to total, or false with the message.
bool ImportSaveArchive(const fs::path& archive_path, const fs::path& doc, std::unique_ptr<ChosenArchive> chosen,
                       uint64_t& total, std::string& message) {
    const std::string name = archive_path.filename().string();
    if (!chosen) {
        chosen = std::make_unique<ChosenArchive>();
        if (!chosen->archive->OpenFile(archive_path, kSaveZipMessages, message) ||
            !PlanSaveArchive(name, doc, 0, *chosen, message)) {
            return false;
        }
    }
    if (!WriteSaveArchive(name, doc, *chosen, message)) return false;
    const uint64_t written = chosen->result.written;
    chosen->Release();
    bool restored = true;
    if (const FileReplacement* failed = PutInPlace(chosen->set, restored)) {
        message = "Could not import " + name + ": could not write " + failed->target().string() + " (" +
                  failed->reason() + ")." + (restored ? "" : kPutBackLater);
        return false;
    }
    total += written;
    return true;
}

// A chosen save file copied to doc under its own name; false with the message.
bool ImportSaveCopy(const fs::path& file, const fs::path& doc, std::string& message) {
    ReplacementSet set;
    std::error_code ec;
    set.folders().Make(doc, ec);
    std::string reason;
    bool restored = true;
    if (CopySaveInto(file, doc, set, reason)) {
        const FileReplacement* failed = PutInPlace(set, restored);
        if (!failed) return true;
        reason = failed->reason();
    }
    message = "Failed copying " + file.filename().string() + ": " + reason + (restored ? "" : kPutBackLater);
    return false;
}

// The folders a copy of doc into dest_dir writes into and no others, where what a killed copy
// left is cleared: dest_dir is the user's folder, which may hold anything. While dest_dir is
// not there yet, the nearest folder above it too, where the name check probes.
std::vector<JobFolder> CopyFolders(const fs::path& doc, const fs::path& dest_dir) {
    std::set<fs::path> folders{dest_dir};
    if (!IsFolder(dest_dir)) folders.insert(NearestExistingFolder(dest_dir));
    WalkRegularFiles(doc, [&](const fs::directory_entry& entry) {
        folders.insert((dest_dir / entry.path().parent_path().lexically_relative(doc)).lexically_normal());
        return true;
    });
    std::vector<JobFolder> cleared;
    for (const fs::path& folder : folders) cleared.push_back({folder});
    return cleared;
}

// A folder a job reads whole, with its subfolders: doc for an export, a folder of saves for an import.
JobFolder ReadFolder(const fs::path& folder) { return {folder, true, true}; }

// The folders an import writes into: doc with its subfolders, and the user data folder, where
// its backup is built.
std::vector<JobFolder> ImportFolders(const fs::path& user_dir) { return {{user_dir / "doc", true}, {user_dir}}; }

bool ExportArchive(const fs::path& doc, const fs::path& target, std::string& message) {
    struct SaveFile {
        fs::path path;
        std::string name;
    };
    std::vector<SaveFile> files;
    uint64_t expected_size = 22;
    struct stat target_status {};
    const bool target_exists = stat(target.c_str(), &target_status) == 0;
    // A save that cannot be read refuses the export, naming it, rather than leave it out.
    WalkFault unreadable;
    WalkRegularFiles(doc, [&](const fs::directory_entry& entry) {
        std::string name = entry.path().lexically_relative(doc).generic_string();
        if (name.empty() || name == ".") return true;
        struct stat status {};
        if (stat(entry.path().c_str(), &status) != 0) {
            unreadable = {entry.path(), errno};
            return false;
        }
        // An earlier export into doc itself is never packed into the next one.
        if (target_exists && status.st_dev == target_status.st_dev && status.st_ino == target_status.st_ino) {
            return true;
        }
        expected_size += 76 + 2 * name.size() + static_cast<uint64_t>(status.st_size);
        files.push_back({entry.path(), std::move(name)});
        return true;
    }, &unreadable);
    ZipWriter writer;
    writer.Reserve(expected_size);  // one buffer, not a series of ever larger copies
    std::string refusal;
    std::vector<uint8_t> data;
    for (size_t i = 0; i < files.size() && unreadable.path.empty() && refusal.empty(); ++i) {
        if (!ReadWholeFile(files[i].path, data)) {
            unreadable = {files[i].path, errno};
        } else {
            writer.AddFile(files[i].name, data.data(), data.size(), refusal);
        }
    }
    if (!unreadable.path.empty()) refusal = "Could not read " + UnreadableWords(unreadable) + ".";
    if (!refusal.empty()) {
        message = refusal;
        return false;
    }
    const size_t count = writer.entries().size();
    if (count == 0) {
        message = "No save files found to export.";
        return false;
    }
    const std::vector<uint8_t> archive = writer.Finish();
    bool created = false;
    std::string error;
    if (!ReplaceFileContents(target, {reinterpret_cast<const char*>(archive.data()), archive.size()}, &error,
                             &created)) {
        message = created ? "Disk error writing backup zip." : "Could not write " + target.string();
        return false;
    }
    message = Formatted("Exported %zu save file(s) (%.1f KB) to %s", count, archive.size() / 1024.0, target);
    return true;
}

// A save that cannot be looked up or read is named on a line of its own, never taken for missing.
bool ExportMainSave(const fs::path& doc, const fs::path& target, std::string& message) {
    const fs::path save = doc / kMainSave;
    const FileKind kind = KindOf(save);
    std::string reason;
    fs::path unreadable;
    if (kind == FileKind::Other) {
        message = "No character.2.dat save file found yet.";
        return false;
    }
    if (kind == FileKind::Unknown) {
        reason = std::strerror(errno);
        unreadable = save;
    }
    if (!unreadable.empty() || !ReplaceFileWithCopy(save, target, &reason, &unreadable)) {
        message = "Failed exporting save: " + reason;
        if (!unreadable.empty()) message += "\nCould not read " + UnreadableWords(unreadable, reason) + ".";
        return false;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(target, ec);
    char text[256];
    std::snprintf(text, sizeof(text), "Exported character.2.dat (%.1f KB) to %s", ec ? 0.0 : size / 1024.0,
                  target.c_str());
    message = text;
    return true;
}

// Why a name cannot be copied into a folder: the system's words, and on a line of its own
// which name and why.
std::string RefusedNameWords(const std::string& name, int error) {
    return std::string(std::strerror(error)) + "\n" + DescribeRefusedName(name, error) + ".";
}

// Why a chosen file that cannot be looked up (it may be a save) refuses the import: the words
// of its kind's failure, and the file on a line of its own.
std::string UnknownChosenWords(const fs::path& file, int error) {
    const std::string named = "\nCould not read " + UnreadableWords({file, error}) + ".";
    if (HasLowerExt(file, ".zip")) return kSaveZipMessages.cannot_open + named;
    return "Failed copying " + file.filename().string() + ": " + std::strerror(error) + named;
}

// Judges a chosen save file (not an archive) before anything is written: doc must take its
// name, and it must fit in doc beside reserved bytes, to which it adds its own. False with the
// message.
bool JudgeChosenCopy(const fs::path& file, const fs::path& doc, NameRoom& room, uint64_t backup_room,
                     uint64_t& reserved, std::string& message) {
    const std::string name = file.filename().string();
    if (const int error = room.Refusal(name)) {
        message = "Failed copying " + name + ": " + RefusedNameWords(name, error);
        return false;
    }
    // A size that cannot be read counts for nothing here: the copy reports its own failure.
    std::error_code ec;
    const uintmax_t bytes = SamePath(file, doc / name) ? 0 : fs::file_size(file, ec);
    const uint64_t size = ec ? 0 : RoundToBlocks(bytes);
    ZipExtractResult result;
    if (!FitsIn(doc, SaturatingAdd(reserved, size), result)) {
        message = "Failed copying " + name + ": " + std::strerror(ENOSPC) + "\n" +
                  DescribeExtractFailure(result, doc) + "." + BackupShare(result, backup_room);
        return false;
    }
    reserved = SaturatingAdd(reserved, size);
    return true;
}

// Judges the chosen files before anything is written, the backup included, and gives those
// the import takes, in order (taken: the regular files not under a name of the program's own).
// A chosen file that cannot be looked up, a name doc cannot take, and a file or an archive
// that does not fit beside the backup (backup_room) and the files before it, or that its plan
// refuses otherwise (two spellings of one file, shared data, something in doc in its way),
// refuse the whole import: false with the message. An archive that cannot be opened is left
// for its turn, whose failure keeps what came before, and so is damage in its entries. first
// receives the plan of the first file taken when it is an archive: nothing changes doc before
// its turn.
bool JudgeChosenFiles(const std::vector<fs::path>& files, const fs::path& doc, uint64_t backup_room,
                      std::vector<fs::path>& taken, std::unique_ptr<ChosenArchive>& first, std::string& message) {
    NameRoom room(doc);
    uint64_t reserved = backup_room;
    for (const fs::path& file : files) {
        const FileKind kind = KindOf(file);
        if (kind == FileKind::Unknown) {
            message = UnknownChosenWords(file, errno);
            return false;
        }
        if (kind == FileKind::Other || !IsTakenName(file)) continue;
        if (!HasLowerExt(file, ".zip")) {
            if (!JudgeChosenCopy(file, doc, room, backup_room, reserved, message)) return false;
            taken.push_back(file);
            continue;
        }
        auto chosen = std::make_unique<ChosenArchive>();
        std::string unopened;
        if (chosen->archive->OpenFile(file, kSaveZipMessages, unopened)) {
            if (!PlanSaveArchive(file.filename().string(), doc, reserved, *chosen, message)) {
                message += BackupShare(chosen->result, backup_room);
                return false;
            }
            reserved = SaturatingAdd(reserved, chosen->extraction->Growth());
            if (taken.empty()) first = std::move(chosen);
        }
        taken.push_back(file);
    }
    return true;
}

// ImportSaveFiles once the import's folders are cleared. What the chosen files alone tell
// refuses the whole import before anything is written, the backup included.
bool ImportChosenFiles(const std::vector<fs::path>& files, const fs::path& user_dir, std::string& message) {
    const fs::path doc = user_dir / "doc";
    const BackupNeed backup_need = BackupNeedOf(user_dir);
    // doc is there for the plans, so that they make nothing that could go with them, and stays
    // whatever follows; a failure shows at the first write.
    std::error_code ec;
    fs::create_directories(doc, ec);
    std::vector<fs::path> taken;
    std::unique_ptr<ChosenArchive> first;
    if (!JudgeChosenFiles(files, doc, backup_need.room, taken, first, message)) return false;
    std::string backup, error;
    if (!BackUpSaves(user_dir, backup_need, backup, error)) {
        message = "Aborted import: could not create backup (" + error + ").";
        return false;
    }
    const std::string note = backup.empty() ? "" : " Backup saved to " + backup + ".";
    // Each chosen file, and each archive, takes its place whole (or not at all) before the next
    // is read; a failure keeps what came before.
    uint64_t total = 0;
    for (const fs::path& file : taken) {
        if (HasLowerExt(file, ".zip")) {
            if (!ImportSaveArchive(file, doc, std::move(first), total, message)) return false;
        } else {
            if (!ImportSaveCopy(file, doc, message)) return false;
            ++total;
        }
    }
    if (total == 0) {
        message = "No valid save files were imported.";
        return false;
    }
    message = "Imported " + std::to_string(total) + " save file(s)." + note;
    return true;
}

// The words for the first file under source (or source itself) whose name, or a folder's on
// its way, the folder it is copied into cannot take, or that cannot be read; empty when there
// is none.
std::string RefusedCopyName(const fs::path& source, bool single_file, const fs::path& into) {
    NameRoom room(into);
    if (single_file) {
        const std::string name = source.filename().string();
        const int error = room.Refusal(name);
        return error ? RefusedNameWords(name, error) : std::string();
    }
    std::string refused;
    WalkFault unreadable;
    WalkRegularFiles(source, [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().lexically_relative(source).generic_string();
        if (const int error = room.PathRefusal(name)) refused = RefusedNameWords(name, error);
        return refused.empty();
    }, &unreadable);
    return unreadable.path.empty() ? refused : UnreadableWords(unreadable);
}

// ExportUserData once doc is cleared and held for reading. A name the destination cannot take
// refuses the export before anything is written.
bool CopyDocInto(const fs::path& doc, const fs::path& dest_dir, std::string& message) {
    uint64_t files = 0, bytes = 0;
    CountFilesInDir(doc, files, bytes);
    if (files == 0) {
        message = "User save data folder is empty (nothing to export yet).";
        return false;
    }
    // Copying a folder into itself, or over the folder that holds it, is refused.
    if (Nested(dest_dir, doc)) {
        message = "Export destination must lie outside userdata/doc and must not contain it: " + dest_dir.string();
        return false;
    }
    if (const std::string refused = RefusedCopyName(doc, false, dest_dir); !refused.empty()) {
        message = "Export failed: " + refused;
        return false;
    }
    std::error_code ec;
    const bool made = !IsFolder(dest_dir);
    fs::create_directories(dest_dir, ec);
    if (ec || !IsFolder(dest_dir)) {
        message = "Could not create export destination: " + dest_dir.string();
        return false;
    }
    // A destination made here is claimed before anything is written into it, so that a folder
    // import of it, which can start only once it holds a save, meets the claim.
    JobHold claim;
    if (made) ClaimFolder(dest_dir, FolderAccess::WriteWithSubfolders, claim);
    if (const std::string clash = SpellingsOfOneFile(doc, dest_dir); !clash.empty()) {
        message = "Export failed: " + SameFileWords(clash);
        return false;
    }
    std::string error;
    if (!CopyTree(doc, dest_dir, nullptr, error)) {
        message = "Export failed: " + error;
        return false;
    }
    message =
        Formatted("Exported %zu save file(s) (%.1f KB) to %s", static_cast<size_t>(files), bytes / 1024.0, dest_dir);
    return true;
}

// ImportUserData once the import's folders are cleared: a save file, or a folder of saves,
// copied into doc after a backup, as one set. A name doc cannot take, or two files of the
// folder that are one in doc, refuse it before anything is written, the backup included (doc,
// when it is not there, is made first: a backup then has nothing to copy).
bool CopyIntoDoc(const fs::path& source, bool single_file, const fs::path& user_dir, std::string& message) {
    const fs::path doc = user_dir / "doc";
    std::error_code ec;
    std::string backup, error;
    const std::string failure = single_file ? "Failed importing file: " : "Import failed: ";
    if (const std::string refused = RefusedCopyName(source, single_file, doc); !refused.empty()) {
        message = failure + refused;
        return false;
    }
    // Every file of the import takes its place at the end, together with the others, or none.
    ReplacementSet set;
    set.folders().Make(doc, ec);
    if (ec) {
        message = "Failed creating userdata/doc directory: " + ec.message();
        return false;
    }
    if (const std::string clash = single_file ? "" : SpellingsOfOneFile(source, doc); !clash.empty()) {
        message = failure + SameFileWords(clash);
        return false;
    }
    if (!BackUpSaves(user_dir, BackupNeedOf(user_dir), backup, error)) {
        message = "Aborted import: failed to create safety backup (" + error + ").";
        return false;
    }
    const std::string note = backup.empty() ? "" : " Auto-backup saved to " + backup + ".";
    uint64_t count = single_file ? 1 : 0;
    if (single_file ? !CopySaveInto(source, doc, set, error) : !CopyTree(source, doc, &set, error, &count)) {
        message = failure + error;
        return false;
    }
    bool restored = true;
    if (const FileReplacement* failed = PutInPlace(set, restored)) {
        // The file concerned, on a line of its own.
        const std::string file = failed->error().empty() ? "" : "\n" + failed->error();
        message = failure + failed->reason() + file + (restored ? "" : kPutBackLater);
        return false;
    }
    message = "Imported " + std::to_string(count) + " save file(s) into userdata/doc." + note;
    return true;
}

}  // namespace

bool ExportSaveFile(const fs::path& user_dir, const fs::path& target, std::string& message) {
    const fs::path doc = user_dir / "doc";
    if (!IsFolder(doc)) {
        message = "No save data folder found at " + doc.string();
        return false;
    }
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // The saves are read whole, as no set is half in place meanwhile; what a killed export
    // left beside its target goes, and the note, there before the export's claim on the
    // folder, lets the next start clear what this one would leave there.
    const fs::path folder = fs::absolute(target, ec).parent_path();
    const ForeignWriteNote note(user_dir, folder);
    return RunInClearedFolders({ReadFolder(doc), {folder}}, "export", message, [&] {
        return HasLowerExt(target, ".zip") ? ExportArchive(doc, target, message) : ExportMainSave(doc, target, message);
    });
}

bool ImportSaveFiles(const std::vector<fs::path>& files, const fs::path& user_dir, std::string& message) {
    if (files.empty()) {
        message = "No save files selected.";
        return false;
    }
    return RunInClearedFolders(ImportFolders(user_dir), "import", message,
                               [&] { return ImportChosenFiles(files, user_dir, message); });
}

bool ExportUserData(const fs::path& user_dir, const fs::path& dest_dir, std::string& message) {
    const fs::path doc = user_dir / "doc";
    if (!IsFolder(doc)) {
        message = "No user save data folder found at " + doc.string();
        return false;
    }
    // The saves are counted and copied whole, as no set is half in place meanwhile.
    std::vector<JobFolder> folders = CopyFolders(doc, dest_dir);
    folders.insert(folders.begin(), ReadFolder(doc));
    // A note names the folder the name check probes in, so that the next start clears what a
    // kill left there (that folder alone: the next start would have to walk the copy's
    // subfolders). It comes before the job's locks there, which take its job.
    const ForeignWriteNote note(user_dir, NearestExistingFolder(dest_dir));
    return RunInClearedFolders(folders, "export", message, [&] { return CopyDocInto(doc, dest_dir, message); });
}

bool ImportUserData(const fs::path& source, const fs::path& user_dir, std::string& message) {
    std::error_code ec;
    if (!fs::exists(source, ec) || ec) {
        message = "Import source not found: " + source.string();
        return false;
    }
    const fs::path doc = user_dir / "doc";
    const bool single_file = IsRegularFile(source);
    fs::path folder = source;
    if (single_file && !IsTakenName(source)) {
        message = "Failed importing file: " + std::string(std::strerror(EINVAL)) + "\n" +
                  source.filename().string() + " is a name the program keeps for its own files.";
        return false;
    }
    if (!single_file) {
        if (IsFolder(source / "files" / "doc")) {
            folder = source / "files" / "doc";
        } else if (IsFolder(source / "doc")) {
            folder = source / "doc";
        }
        uint64_t files = 0, bytes = 0;
        CountFilesInDir(folder, files, bytes);
        if (files == 0) {
            message = "Selected folder contains no save files to import.";
            return false;
        }
        if (SamePath(folder, doc)) {
            message = "Source folder is already the active userdata/doc folder.";
            return false;
        }
        if (Nested(folder, doc)) {
            message = "Source folder must lie outside userdata/doc and must not contain it.";
            return false;
        }
    }
    // A folder of saves is held for reading, as an export holds doc: it is read whole, never
    // while another job writes into it. A note names it, so that the next start clears what a
    // kill left there; it comes before the job's claim there, which takes its job.
    std::vector<JobFolder> folders = ImportFolders(user_dir);
    std::optional<ForeignWriteNote> note;
    if (!single_file) {
        note.emplace(user_dir, folder);
        folders.push_back(ReadFolder(folder));
    }
    return RunInClearedFolders(folders, "import", message,
                               [&] { return CopyIntoDoc(single_file ? source : folder, single_file, user_dir, message); });
}
