#pragma once
// Gathers the wake-ups this thread gives while a batch is open and hands them to their
// runtimes when it ends: one post per runtime instead of one per woken task. A thread
// that wakes many tasks of another runtime at once (the live feed waking its
// subscribers) then wakes that runtime's thread once, and the tasks resume there one
// after the other. A task woken inside a batch is no longer parked, so later wakes
// pass it by and it finds their values when it resumes.
//
// Batches nest; the outermost one ends them. Keep the scope to waking: a runtime that
// this thread shut down inside it would wait for the batch's end.
namespace kavro::platform::runtime {

class WakeBatch {
 public:
  WakeBatch();
  ~WakeBatch();
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;

 private:
  bool outermost_;
};

}  // namespace kavro::platform::runtime
