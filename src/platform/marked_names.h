#pragma once
// The names the program's own writes leave beside the files they concern:
// ".<name, shortened to fit>.tvn-<kind>.<process id>.<job>.<n>", never longer than the file
// system allows whatever the name's length. <job> names the lock file ".tvn-job.<process id>
// .<job>.0" that the maker holds, in the same folder or one above it, for as long as it may
// still need what it left; n tells apart its names. Earlier versions wrote
// ".<name>.tvn-<kind>.<process id>.<n>", with no lock to go by.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NameRoom;

enum class MarkKind {
    Temp,      // a new file, or a folder being built
    Previous,  // a previous file while its set takes its place
    SetRecord, // the record of a set taking its place
    SetDone,   // the same once every file of the set is in place
    Note,      // a note of writes in a folder elsewhere
    Folders,   // the mark of a folder a job made (earlier: the list of the folders it made)
    Job,       // the lock of a job
};

struct Mark {
    MarkKind kind = MarkKind::Temp;
    uint64_t pid = 0;
    uint64_t job = 0;
    uint64_t number = 0;
    bool early = false;  // written by an earlier version: no job, judged by the process id
};

// The mark of a name the writes give, or nothing for any other name.
std::optional<Mark> ReadMark(std::string_view name);

// ".<the first keep bytes of name>.tvn-<kind>.<pid>.<job>.<n>". Every marked name is made
// here: code that needs one beside another takes it from here, never from the layout.
std::string MarkedName(std::string_view name, size_t keep, MarkKind kind, uint64_t pid, uint64_t job, uint64_t number);

// How many bytes of name a marked name of the given numbers keeps in the folder whose room is
// given: all of it, or as many whole characters as its file system leaves room for.
size_t KeptBytes(NameRoom& room, std::string_view name, MarkKind kind, uint64_t pid, uint64_t job, uint64_t number);

// The next number of this process's marked names.
uint64_t NextMarkNumber();

// Digits only, at least one, at most 19.
bool ParseNumber(std::string_view text, uint64_t& value);
