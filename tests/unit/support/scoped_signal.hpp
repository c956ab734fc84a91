#pragma once
// A signal's disposition changed for one scope and put back after it: the tests of a
// folder share one process, and an "ignore" left behind would change what later tests
// see (a child's inherited dispositions, a Ctrl-C that no longer ends anything).
#include <signal.h>

namespace kavro::testing {

class ScopedSignal {
 public:
  ScopedSignal(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction now {};
    now.sa_handler = handler;
    sigemptyset(&now.sa_mask);
    ::sigaction(signal_, &now, &saved_);
  }
  ~ScopedSignal() { ::sigaction(signal_, &saved_, nullptr); }
  ScopedSignal(const ScopedSignal&) = delete;
  ScopedSignal& operator=(const ScopedSignal&) = delete;

 private:
  int signal_;
  struct sigaction saved_ {};
};

}  // namespace kavro::testing
