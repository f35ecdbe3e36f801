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

// How the data of a copy's file reach the disk.
enum class DurableWay {
  kNothing,      // a file system in memory (tmpfs): nothing to keep
  kWholeSystem,  // Linux's own disk file systems: one sync covers many copies
  kEachFile,     // FUSE, a share, NFS; every file on Windows: each flushed
};

// The way of the file system that holds the open stream in folder, noted
// for the syncs of the run's end; called once a copy's data are in its file.
DurableWay WayToDisk(FileStream& stream, TextView folder);

// Flushes a copy's file (kEachFile) once its data, time and attributes are
// in it, before it takes its name: through its open stream, or where the
// system's copy engine let it go, by its path. 0, kErrNotDurable when the
// flush failed, or the error of a lack of room.
uint32_t FlushFile(FileStream& stream, TextView path);

// A ticket for the data of a copy written until now on a kWholeSystem file
// system (its file complete), for WaitDurable.
DurableTicket DataWritten();

// The ticket of a file that is another name of data written before (a hard
// link to a copy): it waits for them. 0 when nothing waits.
DurableTicket TicketOfWrittenData(TextView folder);

// Asks for a sync that covers ticket soon, without waiting for it: a copy
// that will wait for its data before it takes its name (a proof) finds them
// covered sooner. Nothing where no such sync is due.
void AskDurable(DurableTicket ticket);

// Blocks until the data of ticket are on the disk: one sync of the noted
// file systems, begun after the ticket was given, has ended (one sync
// covers every file written before it, whichever thread waits for it).
// 0 at once for ticket 0; otherwise 0 or the error of that sync.
uint32_t WaitDurable(DurableTicket ticket);

// Whether the data of ticket are on the disk already, so that WaitDurable
// would not wait (true for ticket 0).
bool IsDurable(DurableTicket ticket);

// A copy without a name on such a file system takes its name before its
// data are durable, and its exact last-write time only after: until then it
// holds a time a day before its source's, which a later run with /D takes
// for an older copy and replaces (a power cut meanwhile leaves no file that
// looks complete and is not). Called once the file has taken its name, its
// stream still open: the time is given by the round of syncs that has made
// the data of ticket durable, and is on the disk after the next. false
// where it cannot wait so; the caller then waits (WaitDurable) and gives
// the time itself.
bool TimeOnceDurable(FileStream& stream, const FileTime& time, DurableTicket ticket);

// The time a copy holds until its exact one follows (see TimeOnceDurable),
// or false where the source's time is too early for one that every file
// system holds.
bool StandInTime(const FileTime& exact, FileTime& stand_in);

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
