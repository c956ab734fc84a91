#pragma once
// libcrypto keeps state per thread (its error queue, its random generators) and
// frees it only from a thread-exit handler, which stops running once libcrypto's
// own exit handler has run: a thread that ends while the process exits leaves its
// state unreachable, a leak report at exit under the sanitizers. Threads that
// outlive their work (pool workers between jobs, threads that end while the
// process may be exiting) free it first.
namespace kavro::platform::dynlib {

// Frees the calling thread's libcrypto state when libcrypto is in the process; does
// nothing when it is not, and never loads it. libcrypto builds the state again on
// the thread's next use.
void release_thread_state();

}  // namespace kavro::platform::dynlib
