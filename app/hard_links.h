// The names of one source file copied as names of one target file. The
// first copy of a file with several names in the run copies its data and
// leads; a copy of another of its names gives the leader's copy, staged or
// placed, one more name instead of copying the data again. Copies run side
// by side and are placed in walk order, so the leader's copy may be a
// temporary file or under its name when another name follows it: the
// registry knows where it is, and it neither moves nor goes while a name is
// given to it. Safe on several threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "common/text.h"

namespace quenda {

class HardLinks {
 public:
  // One source file: its volume and its index there.
  struct Key {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator<(const Key& other) const {
      return volume != other.volume ? volume < other.volume : index < other.index;
    }
  };

  // A copy of key begins. Where a copy of it is staged or placed, runs
  // link(the path of that copy) while it stays where it is, and answers
  // true when link answered 0: the caller has its copy. Where one is being
  // made, waits for it first. Answers false where there is none or link
  // failed (a target that cannot link): the caller copies the data; leads
  // then tells whether its copy is the one later names link to (it must
  // then tell Staged or Dropped).
  bool Follow(const Key& key, const std::function<uint32_t(TextView existing)>& link, bool& leads);

  // The leader's copy is staged at path, with its time and attributes.
  void Staged(const Key& key, TextView path);

  // The leader's copy is moved to its name by move (0 on success), while no
  // name is given to it; answers what move answered.
  uint32_t Place(const Key& key, const std::function<uint32_t()>& move, TextView target);

  // The leader's copy failed, or is about to be removed at path (empty:
  // where it is): later names copy their data, the next one leading.
  void Dropped(const Key& key, TextView path = {});

 private:
  struct Copy {
    bool making = false;  // the leader is copying the data
    Text path;            // where the copy stands; empty while none does
  };
  std::mutex mutex_;
  std::condition_variable made_;
  std::map<Key, Copy> copies_;
};

}  // namespace quenda
