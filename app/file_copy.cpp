#include "app/file_copy.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/content_digest.h"
#include "common/temp_name.h"
#include "platform/errors.h"
#include "platform/attributes.h"
#include "platform/durable_writes.h"
#include "platform/entries.h"
#include "platform/file_extras.h"
#include "platform/file_placement.h"
#include "platform/file_stream.h"
#include "platform/read_back.h"
#include "platform/search.h"
#include "platform/share_errors.h"
#include "platform/special_files.h"
#include "platform/temp_claims.h"
#include "platform/temp_file.h"
#include "platform/time_keeping.h"
#include "system/path_parts.h"

namespace quenda {

namespace {

// The largest piece of data moved through the program's own buffer.
constexpr int64_t kChunkSize = 61440;

class SourceFile : public FileSystem::Source {
 public:
  int64_t Size() const override { return size_; }
  platform::FileStream stream;
  int64_t size_ = 0;
  // A link, a pipe, a socket or a device: made anew, the stream not opened.
  platform::SpecialEntry special;
  // Where it was opened: a copy whose proof fails is made once more.
  Text path;
};

// The temporary file and what arrived in it. The file is removed unless it
// has taken the target's place, also when the process is ended from outside.
class StagedFile : public FileSystem::Staged {
 public:
  ~StagedFile() override {
    // Later names of its source no longer find it here.
    if (links != nullptr && !temp.Path().empty()) links->Dropped(key, temp.Path());
  }
  bool TimeCarried() const override { return time_carried; }
  bool AttributesCarried() const override { return attributes_carried; }
  void LookAgain(TextView target) override;
  Text KeepForRetry() override { return links == nullptr ? temp.Release() : Text(); }
  platform::TempFile temp;
  // The temporary file's stream, closed before the file is removed (Windows
  // removes no open file). A file without a name keeps it open until it is
  // placed: its close would remove it.
  platform::FileStream stream;
  bool time_carried = false;
  bool attributes_carried = false;
  // The time and attributes set, and how the target's file system keeps
  // times: where it may lose them as the file takes its name, the placed
  // file is read back.
  platform::FileTime last_write;
  uint32_t attributes = platform::kInvalidAttributes;
  platform::TimeKeeping keeping;
  // Whether last_write is the nearest time the target holds in place of
  // the source's, which it cannot hold.
  bool time_outside = false;
  // What had arrived when the placed file was first read back.
  bool read_back = false;
  bool time_set = false;
  bool attributes_set = false;
  // What the file waits for before it takes its name: its data on the
  // disk (durable_writes.h); 0 once they are. With time_waits it takes its
  // name at once, holding a stand-in time until its data are durable, and
  // gets its exact time then.
  platform::DurableTicket ticket = 0;
  bool time_waits = false;
  // The time it held while its exact one waited (time_waits): a copy placed
  // ahead is known by either.
  bool stood_in = false;
  platform::FileTime stand_in;
  platform::DurableWay way = platform::DurableWay::kNothing;
  // The proof (/P): the source's digest over its data regions, taken as it
  // was copied, which the copy read back must give; where the source was
  // opened, for a copy made once more. proven once the copy has passed.
  bool prove = false;
  bool proven = false;
  bool proof_failed = false;  // its content differed twice
  Digest digest;
  std::vector<ContentRegion> regions;
  int64_t size = 0;
  Text source_path;
  // The copy the other names of its source link to: moved and removed
  // through links.
  HardLinks* links = nullptr;
  HardLinks::Key key;
};

// The leadership of a copy of a source with several names, until its copy
// is staged; dropped on every other way out, so that the next name copies.
class Leading {
 public:
  Leading(HardLinks* links, const HardLinks::Key& key) : links_(links), key_(key) {}
  ~Leading() {
    if (links_ != nullptr) links_->Dropped(key_);
  }
  Leading(const Leading&) = delete;
  Leading& operator=(const Leading&) = delete;
  // The copy is staged: its file leads from now on.
  void Staged(StagedFile& file) {
    if (links_ == nullptr) return;
    links_->Staged(key_, file.temp.Path());
    file.links = links_;
    file.key = key_;
    links_ = nullptr;
  }

 private:
  HardLinks* links_;
  HardLinks::Key key_;
};

// After the placement, on a file system that may have lost them on the
// way: whether the file holds its time, to the step the file system keeps
// (or to the coarsest step of all where it cannot tell), and its attributes
// as far as it can hold them; what does not hold is set again by its name.
void ReadBack(StagedFile& file, TextView target) {
  if (!file.read_back) {
    file.read_back = true;
    file.time_set = file.time_carried;
    file.attributes_set = file.attributes_carried;
  }
  if (!file.keeping.read_back) return;
  const int64_t step = file.keeping.step_known ? file.keeping.step : platform::kCoarsestTimeStep;
  // The nearest time the target holds is given again where it was lost;
  // the file stays one whose time did not arrive.
  if (file.time_outside) {
    bool time_held = false;
    bool attributes_held = file.attributes_carried;
    platform::HoldWhatWasSet(target, platform::ExactTimeOf(file.last_write), step, platform::kInvalidAttributes,
                             time_held, attributes_held);
    return;
  }
  if (!file.time_carried) return;
  platform::HoldWhatWasSet(target, platform::ExactTimeOf(file.last_write), step,
                           file.attributes_carried ? file.attributes : platform::kInvalidAttributes,
                           file.time_carried, file.attributes_carried);
}

}  // namespace

void StagedFile::LookAgain(TextView target) {
  if (!read_back) return;
  time_carried = time_set;
  attributes_carried = attributes_set;
  ReadBack(*this, target);
}

namespace {

// Gives the copy the source's last-write time; where the target's file
// system cannot hold that time (outside its range of dates), the nearest
// one it can, so that /D finds the copy unchanged on the next run, and
// false: the time did not arrive.
bool SetTimeAsHeld(platform::FileStream& target, const platform::FileTime& time, const platform::TimeKeeping& keeping) {
  const platform::ExactTime exact = platform::ExactTimeOf(time);
  if (keeping.Holds(exact.seconds)) return target.SetLastWriteTime(time);
  target.SetLastWriteTime(platform::FileTimeOf(platform::ExactTime{keeping.HeldSeconds(exact.seconds), 0}));
  return false;
}

// Writes one chunk in full; 0 or the system error code.
uint32_t WriteChunk(platform::FileStream& target, const char* data, size_t size) {
  size_t written = 0;
  if (uint32_t error = target.Write(data, size, written)) return error;
  return written == size ? platform::kErrSuccess : platform::kErrDiskFull;
}

// Reads the source to its end through one buffer, whatever its size said.
uint32_t CopyToEnd(platform::FileStream& source, platform::FileStream& target, CopyControl& control) {
  std::vector<char> buffer(static_cast<size_t>(kChunkSize));
  for (int64_t moved = 0;;) {
    if (control.stop.load(std::memory_order_relaxed)) return platform::kErrRequestAborted;
    size_t done = 0;
    if (uint32_t error = source.Read(buffer.data(), buffer.size(), done)) return platform::OnSource(error);
    if (done == 0) return platform::kErrSuccess;
    if (uint32_t error = WriteChunk(target, buffer.data(), done)) return error;
    moved += static_cast<int64_t>(done);
    control.done.store(moved, std::memory_order_relaxed);
  }
}

// Reads size bytes of the source in full; one that has become shorter
// answers kErrHandleEof.
uint32_t ReadChunk(platform::FileStream& source, char* data, size_t size) {
  for (size_t got = 0; got < size;) {
    size_t done = 0;
    if (uint32_t error = source.Read(data + got, size - got, done)) return platform::OnSource(error);
    if (done == 0) return platform::kErrHandleEof;  // the source has become shorter
    got += done;
  }
  return platform::kErrSuccess;
}

// Moves the source from offset on into the target at the same place, in
// chunks through one buffer; every byte up to size must arrive.
uint32_t CopyRest(platform::FileStream& source, platform::FileStream& target, int64_t size, int64_t offset,
                  CopyControl& control) {
  if (uint32_t error = source.Seek(offset)) return error;
  if (uint32_t error = target.Seek(offset)) return error;
  std::vector<char> buffer(static_cast<size_t>(std::min(std::max<int64_t>(size - offset, 1), kChunkSize)));
  for (int64_t at = offset; at < size;) {
    control.done.store(at, std::memory_order_relaxed);
    if (CopyStops(control, size)) return platform::kErrRequestAborted;
    const size_t chunk = static_cast<size_t>(std::min(size - at, kChunkSize));
    if (uint32_t error = ReadChunk(source, buffer.data(), chunk)) return error;
    if (uint32_t error = WriteChunk(target, buffer.data(), chunk)) return error;
    at += static_cast<int64_t>(chunk);
  }
  control.done.store(size, std::memory_order_relaxed);
  return platform::kErrSuccess;
}

// Moves the whole source into the target: inside the system where it can,
// otherwise in chunks through one buffer of at most 61,440 bytes. Every byte
// of size, the source's size taken at the start, must arrive. Between its
// steps the copy tells how far it is and stops when asked. 0 or the system
// error code.
uint32_t CopyData(platform::FileStream& source, platform::FileStream& target, int64_t size, CopyControl& control) {
  if (uint32_t error = source.Rewind()) return platform::OnSource(error);
  // Kernel files (/proc, /sys) report no size, or a page's, but have data
  // of another length: a source of size 0, and one of a page on such a
  // file system, is read to its end.
  constexpr int64_t kPage = 4096;
  if (size == 0 || (size == kPage && source.SizeMayMislead())) return CopyToEnd(source, target, control);

  const platform::FileStream::Progress progress = [&control, size](int64_t done) {
    control.done.store(done, std::memory_order_relaxed);
    return !CopyStops(control, size);
  };
  // Only a large file is followed within the system's copy: a small one is
  // soon done, and the system then picks its best way freely.
  int64_t copied = 0;
  const uint32_t system_error =
      target.CopyFrom(source, size, copied, size >= kProgressFileSize ? progress : platform::FileStream::Progress());
  if (system_error == 0) return copied == size ? platform::kErrSuccess : platform::kErrHandleEof;
  if (system_error != platform::kErrNotSupported || copied != 0) return system_error;

  return CopyRest(source, target, size, 0, control);
}

// Reads buffer.size() bytes at offset; kErrHandleEof when fewer are there.
uint32_t ReadAt(platform::FileStream& stream, int64_t offset, std::vector<char>& buffer) {
  if (uint32_t error = stream.Seek(offset)) return error;
  for (size_t got = 0; got < buffer.size();) {
    size_t done = 0;
    if (uint32_t error = stream.Read(buffer.data() + got, buffer.size() - got, done)) return error;
    if (done == 0) return platform::kErrHandleEof;
    got += done;
  }
  return platform::kErrSuccess;
}

// For the proof (/P): copies the source through the program's buffer,
// region by region (its data regions where it has holes, the copy's holes
// staying holes), into digest as it goes; regions gets them. From offset on
// the data are written (the part before it is in the copy already, from an
// earlier try, and only read for the digest). A source of size 0 (a kernel
// file) is read to its end.
uint32_t CopyProving(platform::FileStream& source, platform::FileStream& target, int64_t size, int64_t offset,
                     CopyControl& control, std::vector<ContentRegion>& regions, ContentDigest& digest) {
  regions.clear();
  digest.Reset();
  std::vector<char> buffer(static_cast<size_t>(kChunkSize));
  if (size == 0) {
    if (uint32_t error = source.Rewind()) return platform::OnSource(error);
    if (uint32_t error = target.Seek(0)) return error;
    int64_t moved = 0;
    for (;;) {
      if (control.stop.load(std::memory_order_relaxed)) return platform::kErrRequestAborted;
      size_t done = 0;
      if (uint32_t error = source.Read(buffer.data(), buffer.size(), done)) return platform::OnSource(error);
      if (done == 0) break;
      // An empty file has no region at all.
      if (moved == 0) digest.Region(0);
      digest.Update(buffer.data(), done);
      if (uint32_t error = WriteChunk(target, buffer.data(), done)) return error;
      moved += static_cast<int64_t>(done);
      control.done.store(moved, std::memory_order_relaxed);
    }
    if (moved > 0) regions.push_back({0, moved});
    return platform::kErrSuccess;
  }
  bool sparse = true;
  for (int64_t at = 0; at < size;) {
    int64_t data = at;
    int64_t end = size;
    if (sparse) {
      const uint32_t error = source.NextData(at, data, end);
      if (error == platform::kErrHandleEof) break;
      if (error == platform::kErrNotSupported) {
        sparse = false;
        data = at;
        end = size;
      } else if (error != platform::kErrSuccess) {
        return platform::OnSource(error);
      }
    }
    end = std::min(end, size);
    if (data >= end) break;
    regions.push_back({data, end - data});
    digest.Region(data);
    if (uint32_t error = source.Seek(data)) return platform::OnSource(error);
    if (uint32_t error = target.Seek(std::max(data, offset))) return error;
    for (int64_t pos = data; pos < end;) {
      control.done.store(pos, std::memory_order_relaxed);
      if (CopyStops(control, size)) return platform::kErrRequestAborted;
      const size_t chunk = static_cast<size_t>(std::min(end - pos, kChunkSize));
      if (uint32_t error = ReadChunk(source, buffer.data(), chunk)) return error;
      digest.Update(buffer.data(), chunk);
      // Only what the copy lacks is written.
      if (pos + static_cast<int64_t>(chunk) > offset) {
        const int64_t skip = std::max<int64_t>(offset - pos, 0);
        if (uint32_t error = WriteChunk(target, buffer.data() + skip, chunk - static_cast<size_t>(skip))) return error;
      }
      pos += static_cast<int64_t>(chunk);
    }
    at = end;
  }
  control.done.store(size, std::memory_order_relaxed);
  // Holes at the end, and between the regions, stay holes.
  return target.SetEnd(size);
}

// For the proof of a copy the system made (a large file, or one the
// Windows copy engine took): the source's digest over its data regions by a
// read of it, which the system's cache serves. A source of size 0 is read
// to its end.
uint32_t HashSource(platform::FileStream& source, int64_t size, std::vector<ContentRegion>& regions,
                    ContentDigest& digest) {
  regions.clear();
  digest.Reset();
  std::vector<char> buffer(static_cast<size_t>(kChunkSize));
  const auto hash_range = [&](int64_t from, int64_t to) -> uint32_t {
    if (uint32_t error = source.Seek(from)) return platform::OnSource(error);
    digest.Region(from);
    for (int64_t pos = from; pos < to || to < 0;) {
      size_t done = 0;
      const size_t want = to < 0 ? buffer.size() : static_cast<size_t>(std::min(to - pos, kChunkSize));
      if (uint32_t error = source.Read(buffer.data(), want, done)) return platform::OnSource(error);
      if (done == 0) {
        if (to < 0) {
          if (pos > from) regions.push_back({from, pos - from});
          return platform::kErrSuccess;
        }
        return platform::kErrHandleEof;  // the source has become shorter
      }
      digest.Update(buffer.data(), done);
      pos += static_cast<int64_t>(done);
    }
    regions.push_back({from, to - from});
    return platform::kErrSuccess;
  };
  if (size == 0) {
    // An empty file has no region at all; a kernel file what it gives.
    const uint32_t error = hash_range(0, -1);
    if (regions.empty()) digest.Reset();
    return error;
  }
  for (int64_t at = 0; at < size;) {
    int64_t data = at;
    int64_t end = size;
    const uint32_t error = source.NextData(at, data, end);
    if (error == platform::kErrHandleEof) break;
    if (error == platform::kErrNotSupported) {
      data = at;
      end = size;
    } else if (error != platform::kErrSuccess) {
      return platform::OnSource(error);
    }
    end = std::min(end, size);
    if (data >= end) break;
    if (uint32_t hashed = hash_range(data, end)) return hashed;
    at = end;
  }
  return platform::kErrSuccess;
}

// A link, a pipe, a socket or a device made anew under a temporary name
// beside the target, with the source's owner, mode and time; placed like
// any copy.
FileSystem::StageResult StageSpecial(const platform::SpecialEntry& special, TextView target, CopyControl& control,
                                     std::unique_ptr<FileSystem::Staged>& staged, uint32_t& error) {
  control.size.store(0, std::memory_order_relaxed);
  auto file = std::make_unique<StagedFile>();
  error = file->temp.CreateEntry(FolderPart(target),
                                 [&special](TextView path) { return platform::MakeSpecialEntry(path, special); });
  if (error != 0) return FileSystem::StageResult::kFailed;
  file->attributes_carried = platform::CarrySpecialOwnerAndMode(file->temp.Path(), special);
  file->time_carried = platform::CarrySpecialTime(file->temp.Path(), special);
  staged = std::move(file);
  return FileSystem::StageResult::kStaged;
}

// The proofs of the run: copies read back and compared, and those among
// them whose content differed at least once.
std::atomic<int32_t> proofs_made{0};
std::atomic<int32_t> proofs_differed{0};

// Makes the copy once more from its source, into the same file: for a
// copy whose proof failed.
uint32_t CopyAgain(StagedFile& file) {
  uint32_t error = 0;
  std::unique_ptr<FileSystem::Source> opened = OpenSourceFile(file.source_path, error);
  if (!opened) return error;
  SourceFile& source = static_cast<SourceFile&>(*opened);
  // Where the system let the copy go to read it back, it is opened again.
  if (!file.stream.IsOpen()) {
    if (const uint32_t reopened = file.stream.OpenWrite(file.temp.Path())) return reopened;
  }
  if (const uint32_t cut = file.stream.SetEnd(0)) return cut;
  if (const uint32_t rewound = file.stream.Seek(0)) return rewound;
  CopyControl control;
  ContentDigest digest;
  const int64_t size = source.Size();
  if (size < kUnnamedCopySize && platform::FileStream::OwnCopyCarriesAll()) {
    error = CopyProving(source.stream, file.stream, size, 0, control, file.regions, digest);
  } else {
    error = CopyData(source.stream, file.stream, size, control);
    if (error == 0) error = HashSource(source.stream, size, file.regions, digest);
  }
  if (error != 0) return error;
  file.digest = digest.Final();
  file.size = source.Size();
  if (file.time_carried) file.time_carried = file.stream.SetLastWriteTime(file.last_write);
  source.stream.Close();
  if (file.way == platform::DurableWay::kEachFile) return platform::FlushFile(file.stream, file.temp.Path());
  if (file.way == platform::DurableWay::kWholeSystem) file.ticket = platform::DataWritten();
  return platform::kErrSuccess;
}

// The proof of a copy: once its data are on the disk it is read back past
// the system's cache and its digest compared with its source's. One that
// differs is copied once more and read back again; differing again, it
// fails. 0, kErrProofFailed, or the error of a read back that failed.
uint32_t Prove(StagedFile& file) {
  bool differed = false;
  for (int round = 0;; ++round) {
    if (file.ticket != 0) {
      if (const uint32_t error = platform::WaitDurable(file.ticket)) return error;
      file.ticket = 0;
    }
    ContentDigest back;
    bool holds_holes = true;
    const uint32_t error = platform::ReadBack(file.stream, file.temp.Path(), file.regions, file.size, back, holds_holes);
    if (error != 0) {
      proofs_made.fetch_add(1);
      return error;
    }
    if (holds_holes && back.Final() == file.digest) {
      file.proven = true;
      proofs_made.fetch_add(1);
      if (differed) proofs_differed.fetch_add(1);
      return platform::kErrSuccess;
    }
    differed = true;
    if (round == 1) {
      proofs_made.fetch_add(1);
      proofs_differed.fetch_add(1);
      return platform::kErrProofFailed;
    }
    if (const uint32_t again = CopyAgain(file)) {
      proofs_made.fetch_add(1);
      proofs_differed.fetch_add(1);
      return again;
    }
  }
}

// Puts the temporary file under target's name (see PlaceFile).
FileSystem::PlaceResult PlaceTemp(StagedFile& file, TextView target, bool replaces, uint32_t& error,
                                  bool ahead = false) {
  platform::TempFile& temp = file.temp;
  // A copy to be proven takes its name only once it has passed.
  // A copy whose content differed twice ahead of its turn is not proven
  // again in its turn (it was made twice already, and counted once); one
  // whose read back failed (a share away) is.
  if (file.prove && !file.proven) {
    error = file.proof_failed ? platform::kErrProofFailed : Prove(file);
    file.proof_failed = error == platform::kErrProofFailed;
    if (error != 0) return FileSystem::PlaceResult::kFailed;
  }
  // Its name and its time appear only once its data are on the disk: after
  // a power cut a file under its name holds them. One sync covers every
  // copy staged before it, whichever thread names them.
  if (file.ticket != 0 && (replaces || !file.time_waits)) {
    // A file replaced stays as it was until the copy's data are durable.
    error = platform::WaitDurable(file.ticket);
    if (error != 0) return FileSystem::PlaceResult::kFailed;
    file.ticket = 0;
    if (file.time_waits && file.time_carried) {
      file.time_waits = false;
      file.time_carried = file.stream.SetLastWriteTime(file.last_write);
    }
  }
  // Placed, then read back where its file system may have lost what was
  // set. A file without a name keeps its stream until the rest of its copy
  // is let go, off this thread (a close costs as much as the placement
  // itself); one that is read back is closed first, since a file system
  // may stamp a file as it is released.
  const auto placed = [&] {
    if (file.time_waits) {
      // The exact time follows once the data are durable.
      file.time_waits = false;
      if (file.time_carried && !platform::TimeOnceDurable(file.stream, file.last_write, file.ticket)) {
        file.time_carried = platform::WaitDurable(file.ticket) == 0 && file.stream.SetLastWriteTime(file.last_write);
      }
      file.ticket = 0;
    }
    if (file.keeping.read_back) file.stream.Close();
    ReadBack(file, target);
    return FileSystem::PlaceResult::kPlaced;
  };
  if (!replaces) {
    error = ahead ? temp.KeepNewAhead(target) : temp.KeepNew(target);
    switch (error) {
      case platform::kErrSuccess:
        return placed();
      case platform::kErrAlreadyExists:
        return FileSystem::PlaceResult::kNameTaken;
      default:
        error = platform::AsNameRefusal(target, error);
        return FileSystem::PlaceResult::kFailed;
    }
  }
  // An existing read-only, hidden or system target refuses to be replaced
  // where the system protects it: it is made normal and replaced like any
  // other. Only then, so that nothing is changed before the data are safe,
  // and so that a target that is a link keeps what it leads to untouched.
  // When even then it refuses, the target gets its attributes back.
  error = temp.KeepReplacing(target);
  if (error == 0) return placed();
  // A link is replaced as a name: what it leads to is never made writable.
  if (platform::QueryEntry(target).identity != platform::QueryPath(target).identity) {
    return FileSystem::PlaceResult::kFailed;
  }
  const uint32_t old_attributes = platform::ReadAttributes(target);
  if (old_attributes == platform::kInvalidAttributes || !platform::WriteAttributes(target, 0)) {
    return FileSystem::PlaceResult::kFailed;
  }
  if (temp.KeepReplacing(target) == 0) return placed();
  // The first refusal tells why.
  platform::WriteAttributes(target, old_attributes);
  return FileSystem::PlaceResult::kFailed;
}

// Blocks of the kept part compared with the source's before a copy goes on
// from it: this many, spread evenly from its start to its end (the last
// block among them). A kept part of up to that many blocks is compared
// whole.
constexpr int kComparedBlocks = 32;
constexpr int64_t kComparedBlock = 65536;

// Where a copy into the temporary file of an earlier try goes on (offset):
// the end of what the file holds, where the blocks compared there are the
// source's at the same places; -1 when the copy must start over. 0, or the
// system error code of a look that failed.
uint32_t GoOnFrom(platform::FileStream& source, platform::FileStream& temp, int64_t size, int64_t& offset) {
  offset = -1;
  int64_t have = 0;
  if (uint32_t error = temp.GetSize(have)) return error;
  if (have > size) return platform::kErrSuccess;
  if (have > 0) {
    const int64_t block = std::min(have, kComparedBlock);
    const int64_t blocks = std::min<int64_t>(kComparedBlocks, (have + block - 1) / block);
    std::vector<char> from_source(static_cast<size_t>(block));
    std::vector<char> from_temp(static_cast<size_t>(block));
    for (int64_t i = 0; i < blocks; ++i) {
      // The first block at the start, the last one ending at the end.
      const int64_t at = blocks == 1 ? have - block : (have - block) * i / (blocks - 1);
      const uint32_t error = ReadAt(source, at, from_source);
      if (error != 0 && error != platform::kErrHandleEof) return error;
      const uint32_t temp_error = ReadAt(temp, at, from_temp);
      if (temp_error != 0 && temp_error != platform::kErrHandleEof) return temp_error;
      if (error != 0 || temp_error != 0 || from_source != from_temp) return platform::kErrSuccess;
    }
  }
  offset = have;
  return platform::kErrSuccess;
}

// Removes the temporary files that earlier runs left for target from
// another source, or from this one before it changed: only keep may be
// taken up.
void RemoveStaleResumables(TextView target, TextView keep) {
  const Text folder = FolderPart(target);
  std::vector<Text> stale;
  platform::FileSearch search;
  platform::SearchEntry entry;
  for (bool found = search.First(folder + ResumableTempFilePattern(FileNamePart(target)), platform::kSearchFiles, entry);
       found; found = search.Next(entry)) {
    if (MayBeTakenUp(entry.name) && entry.name != keep) stale.push_back(folder + entry.name);
  }
  search.Close();
  // One that another run copies into right now stays; whatever else stands
  // at such a name goes as itself, never followed.
  for (const Text& path : stale) platform::RemoveStaleKeptCopy(path);
}

// Opens the copy's temporary file: the one an earlier try left (kept), or
// for a large file the one an earlier run left, where the copy can go on
// from it (offset: from where); otherwise a new one, without a name where
// unnamed allows it and the folder's file system can. A kept copy is taken
// up only where it is this run's own, made from this very source: its name
// tells the source's identity, TakeUp its owner, its one name and its lock,
// and GoOnFrom its blocks. Anything else at such a name is never opened for
// its data: it is removed where no run holds it, or passed over for a new
// name.
uint32_t OpenTemp(platform::TempFile& temp, platform::FileStream& stream, platform::FileStream& source,
                  TextView target, TextView folder, int64_t size, uint32_t attributes, Text* kept, bool unnamed,
                  int64_t& offset) {
  offset = 0;
  Text earlier;
  Text resumable;
  if (kept != nullptr) {
    earlier.swap(*kept);
    SourceIdentity identity;
    if (size >= kResumableFileSize && platform::ReadSourceIdentity(source, identity)) {
      const Text name = ResumableTempFileName(FileNamePart(target), identity);
      resumable = Joined(folder, name);
      if (earlier.empty()) {
        RemoveStaleResumables(target, name);
        earlier = resumable;
      }
    }
  }
  // A share away again meanwhile: the file stays for the next try.
  const auto passing = [&](uint32_t error) {
    return kept != nullptr && platform::ClassifyPassingError(error, target) != platform::PassingError::kNone;
  };
  if (!earlier.empty()) {
    const uint32_t taken = temp.TakeUp(earlier, stream);
    if (taken == 0) {
      const uint32_t looked = GoOnFrom(source, stream, size, offset);
      if (looked == 0 && offset >= 0) return platform::kErrSuccess;
      stream.Close();
      if (passing(looked)) {
        *kept = temp.Release();
        return looked;
      }
      // Not the start of this source: the copy starts over.
      temp.Discard();
      offset = 0;
    } else if (passing(taken)) {
      *kept = earlier;
      return taken;
    } else if (taken != platform::kErrFileNotFound && taken != platform::kErrSharingViolation) {
      // Not this run's own: it goes where no other run holds it, and the
      // kept copy is made anew at its name.
      platform::RemoveStaleKeptCopy(earlier);
    }
  }
  if (!resumable.empty()) {
    const uint32_t error = temp.CreateAt(resumable, stream, attributes);
    if (error != platform::kErrFileExists && error != platform::kErrAlreadyExists) return error;
  }
  if (unnamed && earlier.empty() && resumable.empty() &&
      temp.CreateUnnamed(folder, stream, attributes) == platform::kErrSuccess) {
    return platform::kErrSuccess;
  }
  // (Where it could not be made so, the named file tells why.)
  const uint32_t error = temp.Create(folder, stream, attributes);
  // A share that went away may have made the file and lost only its answer:
  // the next try takes up that name (or finds nothing there), so that no
  // such file stays behind.
  if (error != 0 && passing(error) && !temp.Attempted().empty()) *kept = temp.Attempted();
  return error;
}

}  // namespace

std::unique_ptr<FileSystem::Source> OpenSourceFile(TextView path, uint32_t& error, bool special) {
  auto source = std::make_unique<SourceFile>();
  source->path = Text(path);
  if (!special) {
    error = source->stream.OpenRead(path);
    if (error == 0) error = source->stream.GetSize(source->size_);
    if (error == 0) return source;
    // The open refuses a link (it is not followed) and what is no plain file.
    if (error != platform::kErrBadFileType && error != platform::kErrCantResolveFilename) {
      error = platform::OnSource(error);
      return nullptr;
    }
  }
  const uint32_t looked = platform::ReadSpecialEntry(path, source->special);
  if (looked != 0) {
    if (special) error = looked;
    return nullptr;
  }
  if (source->special.kind == platform::SpecialEntry::Kind::kNone) {
    // A plain file after all (it has changed since the listing), or what
    // the open refused stays refused.
    return special ? OpenSourceFile(path, error, false) : nullptr;
  }
  error = 0;
  return source;
}

FileSystem::StageResult StageFile(FileSystem::Source& source, TextView target, CopyControl& control,
                                  std::unique_ptr<FileSystem::Staged>& staged, uint32_t& error, HardLinks* links,
                                  Text* kept, bool prove) {
  // One open of the source gives the data, the last-write time and the
  // attributes; they all go to a new file beside the target, which takes
  // the target's place only when it is placed: a target appears complete or
  // not at all, and a failed copy leaves no partial file behind.
  if (static_cast<SourceFile&>(source).special.kind != platform::SpecialEntry::Kind::kNone) {
    return StageSpecial(static_cast<SourceFile&>(source).special, target, control, staged, error);
  }
  platform::FileStream& source_stream = static_cast<SourceFile&>(source).stream;
  const int64_t size = source.Size();
  control.size.store(size, std::memory_order_relaxed);
  // A source with several names: one of them is copied, the others are
  // linked to that copy.
  HardLinks::Key key;
  uint64_t names = 1;
  bool leads = false;
  if (links != nullptr && source_stream.ReadNames(key.volume, key.index, names) && names > 1) {
    auto file = std::make_unique<StagedFile>();
    const auto link = [&](TextView existing) {
      return file->temp.CreateEntry(FolderPart(target),
                                    [existing](TextView path) { return platform::MakeHardLink(existing, path); });
    };
    if (links->Follow(key, link, leads)) {
      // One file with the leader's copy: its data, time and attributes.
      control.done.store(size, std::memory_order_relaxed);
      file->time_carried = file->attributes_carried = true;
      // Its name waits for the leader's data to be on the disk.
      file->ticket = platform::TicketOfWrittenData(FolderPartView(target));
      staged = std::move(file);
      return FileSystem::StageResult::kStaged;
    }
  }
  Leading leading(leads ? links : nullptr, key);
  // The source's time and attributes, from the look its open took: the new
  // file is made with them, so that a target that refuses the exact mode
  // later still holds no copy that is closed to all but its owner.
  platform::FileTime last_write;
  uint32_t attributes = platform::kInvalidAttributes;
  const bool known = source_stream.ReadInfo(last_write, attributes);
  auto file = std::make_unique<StagedFile>();
  file->last_write = last_write;
  file->attributes = attributes;
  const TextView folder = FolderPartView(target);
  file->keeping = platform::TimeKeepingOf(folder);
  platform::FileStream& target_stream = file->stream;
  // A small file is made without a name where the target's file system can;
  // not the copy other names link to, which they find by its name.
  const bool unnamed = file->keeping.unnamed_copies && !leads && size < kUnnamedCopySize;
  int64_t offset = 0;
  error = OpenTemp(file->temp, target_stream, source_stream, target, folder, size, known ? attributes : 0, kept,
                   unnamed, offset);
  if (error != 0) return FileSystem::StageResult::kFailed;
  // A copy that fails because a share went away leaves what arrived for
  // the next try.
  const auto keep_for_next_try = [&] {
    if (kept == nullptr || platform::ClassifyPassingError(error, target) == platform::PassingError::kNone) {
      return false;
    }
    target_stream.Close();
    *kept = file->temp.Release();
    return true;
  };
  ContentDigest digest;
  if (prove) {
    file->prove = true;
    file->size = size;
    file->source_path = static_cast<SourceFile&>(source).path;
    // A small file goes through the program's buffer, hashed as it goes; a
    // large one (and on Windows every file, which the system's engine may
    // take) stays on the system's copy and is hashed by a read of the
    // source that the cache serves.
    if (offset == 0 && size < kUnnamedCopySize && platform::FileStream::OwnCopyCarriesAll()) {
      error = CopyProving(source_stream, target_stream, size, offset, control, file->regions, digest);
    } else {
      error = offset > 0 ? CopyRest(source_stream, target_stream, size, offset, control)
                         : CopyData(source_stream, target_stream, size, control);
      if (error == 0) error = HashSource(source_stream, size, file->regions, digest);
    }
    file->digest = digest.Final();
  } else {
    error = offset > 0 ? CopyRest(source_stream, target_stream, size, offset, control)
                       : CopyData(source_stream, target_stream, size, control);
  }
  switch (error) {
    case platform::kErrSuccess:
      break;
    case platform::kErrRequestAborted:
      return FileSystem::StageResult::kStopped;
    default:
      keep_for_next_try();
      return FileSystem::StageResult::kFailed;
  }

  // How the data reach the disk before the file takes its name. Where one
  // sync covers a whole batch of copies, a copy without a name takes its
  // name at once and holds a time a day before its source's until the sync
  // has made its data durable: a power cut meanwhile leaves it older than
  // its source, and a later /D replaces it. Every other copy waits for the
  // sync before it takes its name.
  const platform::DurableWay way = platform::WayToDisk(target_stream, folder);
  file->way = way;
  platform::FileTime time_given = last_write;
  // A copy to be proven is read back before it takes its name.
  if (way == platform::DurableWay::kWholeSystem && file->temp.Unnamed() && known && !prove &&
      platform::StandInTime(last_write, time_given)) {
    file->time_waits = true;
    file->stood_in = true;
    file->stand_in = time_given;
  }

  // The last-write time goes over exactly as the system keeps it, and the
  // attributes each on their own: a time the target refuses leaves the
  // attributes carried all the same. Where the system's copy has carried
  // both with the data, nothing is left to set.
  bool owner = true;
  bool extras = true;
  if (target_stream.CarriesSourceInfo()) {
    source_stream.Close();
    file->time_carried = file->attributes_carried = true;
  } else {
    // Owner and group first, which may take set-id bits away, and the
    // extended attributes (ACLs among them) from the open source, before
    // the mode: the attributes are set last.
    owner = known && platform::CarryOwner(source_stream, target_stream, folder, attributes);
    extras = platform::CarryExtendedAttributes(source_stream, target_stream) == platform::kErrSuccess;
    source_stream.Close();
    file->time_carried = known && SetTimeAsHeld(target_stream, time_given, file->keeping);
    if (known && !file->keeping.Holds(platform::ExactTimeOf(last_write).seconds)) {
      file->time_outside = true;
      file->last_write = platform::FileTimeOf(
          platform::ExactTime{file->keeping.HeldSeconds(platform::ExactTimeOf(last_write).seconds), 0});
    }
    file->attributes_carried = known && target_stream.SetAttributes(attributes) && owner && extras;
  }
  if (kept != nullptr && (!file->time_carried || !file->attributes_carried)) {
    // The time and the attributes tell no error of their own: where the
    // target's folder does not answer either, they were lost with the share.
    error = platform::QueryPath(folder).error;
    if (error != 0 && keep_for_next_try()) return FileSystem::StageResult::kFailed;
    // The share may have come back meanwhile: what did not arrive is given
    // once more.
    if (!file->time_carried) file->time_carried = known && SetTimeAsHeld(target_stream, time_given, file->keeping);
    if (!file->attributes_carried) {
      file->attributes_carried = known && target_stream.SetAttributes(attributes) && owner && extras;
    }
  }
  // Flushed now where each file is flushed on its own; otherwise a ticket
  // for the sync of its whole file system.
  if (way == platform::DurableWay::kEachFile) {
    error = platform::FlushFile(target_stream, file->temp.Unnamed() ? TextView() : TextView(file->temp.Path()));
    if (error != 0) {
      keep_for_next_try();
      return FileSystem::StageResult::kFailed;
    }
  } else if (way == platform::DurableWay::kWholeSystem) {
    file->ticket = platform::DataWritten();
    // A copy to be proven waits for its sync: the sync begins at once.
    if (prove) platform::AskDurable(file->ticket);
  }
  // A late write error shows at the close; a file without a name stays open
  // until it is placed (its file systems report all errors as they write),
  // and so does one to be proven, which is read back through it.
  error = file->temp.Unnamed() || prove ? platform::kErrSuccess : target_stream.Close();
  if (error != 0) {
    keep_for_next_try();
    return FileSystem::StageResult::kFailed;
  }
  leading.Staged(*file);
  staged = std::move(file);
  return FileSystem::StageResult::kStaged;
}

FileSystem::ProofCounts ProofsOfTheRun() { return {proofs_made.load(), proofs_differed.load()}; }

FileSystem::PlaceResult PlaceFile(FileSystem::Staged& staged, TextView target, bool replaces, uint32_t& error) {
  StagedFile& file = static_cast<StagedFile&>(staged);
  if (file.links == nullptr) return PlaceTemp(file, target, replaces, error);
  // The copy other names link to moves while none is given to it.
  FileSystem::PlaceResult result = FileSystem::PlaceResult::kFailed;
  file.links->Place(
      file.key,
      [&] {
        result = PlaceTemp(file, target, replaces, error);
        return result == FileSystem::PlaceResult::kPlaced ? 0u : 1u;
      },
      target);
  return result;
}

bool PlaceFileAhead(FileSystem::Staged& staged, TextView target) {
  StagedFile& file = static_cast<StagedFile&>(staged);
  // The copy other names of its source link to moves only in its turn,
  // where the links wait for it.
  if (file.links != nullptr) return false;
  // So does a copy that waits for a sync before its name (one to be proven,
  // one of 1 MiB and more on a disk file system): in turn, one sync covers
  // the many copies staged meanwhile; waited for here, beside the other
  // workers, each sync would cover only the few they have just written.
  if (file.prove && !file.proven) return false;
  if (file.ticket != 0 && !file.time_waits && !platform::IsDurable(file.ticket)) return false;
  uint32_t error = 0;
  if (PlaceTemp(file, target, /*replaces=*/false, error, /*ahead=*/true) != FileSystem::PlaceResult::kPlaced) {
    return false;
  }
  // Its turn may be far: the file it holds open is let go here, beside the
  // other copies, not on the job's thread.
  file.stream.Close();
  return true;
}

void SettlePlacedFile(FileSystem::Staged& staged) { static_cast<StagedFile&>(staged).temp.KeptAhead(); }

void TakeBackPlacedFile(FileSystem::Staged& staged, TextView target) {
  StagedFile& file = static_cast<StagedFile&>(staged);
  // Until it is gone, the cleanup at an end from outside removes it too.
  struct Settle {
    StagedFile& file;
    ~Settle() { file.temp.KeptAhead(); }
  } settle{file};
  // Only the copy itself goes: a plain file, no link, and where its time
  // arrived, of that time (to the coarsest step a file system keeps).
  const platform::PathStatus entry = platform::QueryEntry(target);
  if (entry.kind != platform::PathKind::kFile || entry.identity != platform::QueryPath(target).identity) return;
  const auto near = [&entry](const platform::FileTime& time) {
    const platform::ExactTime set = platform::ExactTimeOf(time);
    // Times far apart are told apart by their seconds alone.
    const int64_t seconds = entry.written.seconds - set.seconds;
    if (seconds > 100 || seconds < -100) return false;
    const int64_t apart = seconds * 1000000000 + (entry.written.nanoseconds - set.nanoseconds);
    return apart < platform::kCoarsestTimeStep && apart > -platform::kCoarsestTimeStep;
  };
  // Its exact time, or the one it held until its data were on the disk.
  if (file.time_carried && !near(file.last_write) && !(file.stood_in && near(file.stand_in))) return;
  platform::RemoveFile(target);
}

}  // namespace quenda
