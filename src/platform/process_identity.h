#pragma once
// Telling whether a process still runs where file locks cannot: on a file system that takes no
// locks, a job's lock file holds its maker's identity instead, which a later process checks.
// A process id alone proves nothing (a later process, or another pid namespace, may have the
// same one): the identity is the id together with the process's start time on this boot, and
// counts only where both processes see the same boot, pid namespace and time namespace. A
// lock file of another boot tells that its maker ended only when the machine id shows it was
// this machine's: a folder on a shared file system may hold other machines' lock files. The
// machine id (/etc/machine-id, else /var/lib/dbus/machine-id) and the boot id appear only as
// hashes keyed by them and specific to this program, from which neither can be read back.

#include <cstdint>
#include <string>
#include <string_view>

// This process's identity, one line; empty when /proc cannot tell it (not mounted, or mounted
// for another pid namespace than this process's).
std::string ThisProcessIdentity();

enum class MakerState {
    Runs,     // the process with that identity runs
    Gone,     // it has ended (its id is free or another process's, or this machine restarted)
    ThisOne,  // it is this process
    Unknown,  // this cannot be told from here: it may run
};

// Judges the process pid whose identity text its lock file holds (or an earlier version's
// lock file, which held the ids as they are).
MakerState JudgeMaker(uint64_t pid, std::string_view identity);

// Where the maker of an identity runs, as far as it tells, for a maker that cannot be judged:
// "on another machine", "in another container on this machine", or empty when it tells neither.
std::string WhereMakerRuns(std::string_view identity);
