/*
 * Keeps one process-wide count of live exit holds, guarded by a mutex, along with the notes to
 * show at exit. Taking a hold raises the count; releasing one lowers it and wakes exit_released,
 * which checks the count again.
 */
#include "platform/runtime/exit_hold.hpp"

#include <mutex>
#include <utility>

#include "platform/runtime/async.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::platform::runtime {
namespace {

struct Holds {
  std::mutex mutex;
  std::size_t count = 0;
  WakeHandle released;
  std::vector<std::string> notes;
};

Holds& holds() {
  static Holds* shared = new Holds();  // never destroyed: a hold may be let go during exit
  return *shared;
}

}  // namespace

ExitHold& ExitHold::operator=(ExitHold&& other) noexcept {
  if (this != &other) {
    // Lets go of this object's own hold first; the one taken over moves as a flag, leaving the
    // count unchanged.
    release();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void ExitHold::release() {
  if (!held_) return;
  // Cleared so that a later release or the destructor cannot lower the count twice.
  held_ = false;
  Holds& h = holds();
  {
    std::lock_guard lock(h.mutex);
    --h.count;
  }
  h.released.notify();
}

ExitHold hold_exit() {
  Holds& h = holds();
  std::lock_guard lock(h.mutex);
  ++h.count;
  ExitHold hold;
  hold.held_ = true;
  return hold;
}

std::size_t exit_holds() {
  Holds& h = holds();
  std::lock_guard lock(h.mutex);
  return h.count;
}

// Each release notifies, not just the last: with two holds, the first release leaves 1 and the
// loop waits again.
Task<void> exit_released() {
  const WakeHandle released = holds().released;
  while (exit_holds() > 0) co_await notified(released);
}

void note_at_exit(std::string line) {
  Holds& h = holds();
  std::lock_guard lock(h.mutex);
  h.notes.push_back(std::move(line));
}

std::vector<std::string> take_exit_notes() {
  Holds& h = holds();
  std::lock_guard lock(h.mutex);
  return std::exchange(h.notes, {});
}

}  // namespace kavro::platform::runtime
