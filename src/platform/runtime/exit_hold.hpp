#pragma once
// Work that must not be cut off when the program ends: a create with its roll-back, sent
// by a window that is being closed. The request carries an `ExitHold` from the moment it
// is sent until its backend has answered it, and the full-screen program waits for every
// hold to be let go before it exits, so that closing the last window finishes or rolls
// back what was under way, as it does while another window keeps the program running.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/runtime/task_type.hpp"

namespace kavro::platform::runtime {

class ExitHold {
 public:
  ExitHold() = default;
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
  ExitHold(ExitHold&& other) noexcept : held_(other.held_) { other.held_ = false; }
  ExitHold& operator=(ExitHold&& other) noexcept;
  ~ExitHold() { release(); }

  bool held() const { return held_; }
  void release();

 private:
  friend ExitHold hold_exit();
  bool held_ = false;
};

// A hold on the program's end, let go when the value is destroyed.
ExitHold hold_exit();
// How many holds are taken and not let go.
std::size_t exit_holds();
// Returns once no hold is taken.
Task<void> exit_released();

// What held work could not tell its window, which had closed before it ended (an item
// of a transfer that failed): the program says it once the terminal is its own again.
void note_at_exit(std::string line);
// The notes kept so far, in their order; taking them empties the list.
std::vector<std::string> take_exit_notes();

}  // namespace kavro::platform::runtime
