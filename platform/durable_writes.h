// How the data a run writes reach the disk. A copy's file is made durable
// before it takes its name, so that after a power cut a file under its
// final name holds its data (or, where the disk itself lies, is at worst
// visibly incomplete: a temporary file, or a name without its time); and
// before the summary everything the run placed (names, times, folders) is
// on the disk of every target file system it wrote to.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "platform/file_stream.h"

namespace quenda::platform {

// Tells what a copy's file waits for before it takes its name: 0 for
// nothing.
using DurableTicket = uint64_t;

// Called once a copy's data, time and attributes are in its file in folder
// (path: its temporary name, empty for a file without a name), its stream
// still open where the system keeps it so, before the file takes its name. Where the target's file system makes data durable
// one file at a time (FUSE, a share, NFS; every file on Windows), the file
// is flushed now, on the copying thread: 0, or kErrNotDurable and the like
// when the flush failed. Where one call makes a whole file system durable
// (Linux's own disk file systems), the file system is noted and ticket set
// for WaitDurable. On a file system in memory (tmpfs) nothing is done.
uint32_t FileWritten(FileStream& stream, TextView folder, TextView path, DurableTicket& ticket);

// The ticket of a file that is another name of data written before (a hard
// link to a copy): it waits for them. 0 when nothing waits.
DurableTicket TicketOfWrittenData(TextView folder);

// Blocks until the data of ticket are on the disk: one sync of the noted
// file systems, begun after the ticket was given, has ended (one sync
// covers every file written before it, whichever thread waits for it).
// 0 at once for ticket 0; otherwise 0 or the error of that sync.
uint32_t WaitDurable(DurableTicket ticket);

// Makes everything the run wrote durable on every file system it noted:
// the data, names and times placed since the last sync. 0, or the system
// error code of a sync that failed, now or during the run. Safe to call on
// any thread; its state lives until the process ends, so a wait that the
// user gave up may go on beside the process's end.
uint32_t MakeWrittenDurable();

// Whether the run has written to a file system that MakeWrittenDurable
// syncs (the end of the run then waits for it and may say so).
bool DurableWritesPending();

}  // namespace quenda::platform
