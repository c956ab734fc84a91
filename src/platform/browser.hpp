#pragma once
// Opening a URL in the desktop's web browser through the desktop opener.
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::platform::browser {

inline constexpr std::string_view kDesktopOpener = "xdg-open";

// A started opener. It runs detached from this process's terminal (its own session,
// standard streams on /dev/null), so that Ctrl-C at a later prompt does not reach a
// browser it started, and its messages do not mix with the prompts. Dropping the
// object reaps the opener if it has ended; one still running is left alone.
class Opener {
 public:
  Opener(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  Opener(Opener&& other) noexcept;
  Opener& operator=(Opener&& other) noexcept;
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  ~Opener();

  pid_t pid() const { return pid_; }

  // Waits until the opener ends and collects its status (empty when it could not be
  // collected). Cancellable.
  runtime::Task<process::ExitStatus> wait_exit();

 private:
  void release();
  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 where the kernel has no process descriptors: then polled
  bool reaped_ = false;
};

// Starts `opener URL` (the program looked up on PATH unless it holds a "/"), without a
// shell. Fails with the system's message when the program cannot be started; whether
// the browser then opened is up to the opener's exit status.
std::expected<Opener, std::string> open_url(std::string_view url, std::string_view opener = kDesktopOpener);

}  // namespace kavro::platform::browser
