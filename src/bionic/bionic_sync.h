#pragma once
// Guest mutexes, read-write locks, condition variables and semaphores. Each is known by its
// guest address: a table per kind maps the address to a host object made on first use, and the
// guest object's first word carries the object's place in that table, so that finding it takes
// no process-wide lock. The threads family registers these host functions in its table.

#include <mutex>

#include "bionic/bionic_libc.h"

// Guards the registry of guest threads, and nothing else: never held while a guest object is
// waited on or guest code runs.
std::mutex& SyncRegistryMutex();

namespace bionic_sync {

void MutexInit(BionicRuntime& rt, CpuContext& ctx);
void MutexDestroy(BionicRuntime& rt, CpuContext& ctx);
void MutexLock(BionicRuntime& rt, CpuContext& ctx);
void MutexTrylock(BionicRuntime& rt, CpuContext& ctx);
void MutexUnlock(BionicRuntime& rt, CpuContext& ctx);

void RwLockInit(BionicRuntime& rt, CpuContext& ctx);
void RwLockDestroy(BionicRuntime& rt, CpuContext& ctx);
void RwLockRead(BionicRuntime& rt, CpuContext& ctx);
void RwLockWrite(BionicRuntime& rt, CpuContext& ctx);
void RwLockUnlock(BionicRuntime& rt, CpuContext& ctx);

void CondInit(BionicRuntime& rt, CpuContext& ctx);
void CondDestroy(BionicRuntime& rt, CpuContext& ctx);
void CondSignal(BionicRuntime& rt, CpuContext& ctx);
void CondBroadcast(BionicRuntime& rt, CpuContext& ctx);
void CondWait(BionicRuntime& rt, CpuContext& ctx);
void CondTimedwait(BionicRuntime& rt, CpuContext& ctx);

void SemInit(BionicRuntime& rt, CpuContext& ctx);
void SemDestroy(BionicRuntime& rt, CpuContext& ctx);
void SemWait(BionicRuntime& rt, CpuContext& ctx);
void SemPost(BionicRuntime& rt, CpuContext& ctx);
void SemOpen(BionicRuntime& rt, CpuContext& ctx);

}  // namespace bionic_sync
