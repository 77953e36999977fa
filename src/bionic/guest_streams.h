#pragma once
// Guest FILE* values. A guest stream is the address of one of the three __sF records, which
// stand for the host's standard input, output and error, or a host stream that fopen or
// fdopen handed out and fclose has not closed yet. Stdio, printf and scanf map them alike.

#include <cstdint>
#include <cstdio>

// The host stream a guest FILE* stands for; null for null and for any value that names no
// open stream (never handed out, or closed already).
FILE* HostStream(uint64_t guest_stream);
// True for the addresses of the three __sF records.
bool IsGuestStdStream(uint64_t guest_stream);
// Records a host stream opened for the guest; returns the FILE* value the guest sees.
uint64_t AddGuestStream(FILE* stream);
// Forgets an open guest stream (not a standard one) and hands back its host stream; null when
// the value names none.
FILE* RemoveGuestStream(uint64_t guest_stream);
