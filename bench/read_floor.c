/* The least any client can do for `kavro -r PATH`: one GET through libcurl, the whole body
   kept in one buffer (sized from Content-Length at once), checked as UTF-8 before a byte is
   printed (a text that is not UTF-8 is an error, never half printed), then written out.
   No options, no profile, no runtime: what is left is the work itself, so a client within
   a few per cent of this has nothing left to cut on the read.
   Holding the body is most of that work on a virtual machine: every fresh page costs a
   fault and a clearing (two thirds of the cycles of a 200 MiB read are the kernel clearing
   pages). The buffer is therefore made as cheap as the kernel allows: large pages where it
   offers them, faulted in on a second thread while the body arrives (200 MiB from the
   double, loaded machine: 4 KiB pages 2.2 s, large pages 1.2 s, large pages faulted beside
   the transfer 0.3-0.5 s, curl to /dev/null 0.2-0.5 s).
   A floor slower than the client bounds nothing, so it makes every saving the client
   makes: the warmer keeps at most 16 MiB ahead of the bytes received, as the client's
   does; curl reads in 512 KiB rather than its 16 KiB default (a thirty-second of the reads
   and polls) and leaves SIGPIPE alone rather than setting and restoring its handler around
   every call; and the writer tells the warmer of its progress through one atomic word,
   calling the kernel only when a MiB boundary passes while the warmer sleeps. A mutex and
   condition variable there (taken for every piece of the body, the woken warmer then
   waiting for the lock its waker holds) cost this floor 15-25 ms of a 0.2 s read and
   thirty more context switches, enough to leave it slower than the client.
   On a busy machine wall time follows the double's send rate more than either reader:
   bench/resource_commands gives processor time beside it.
   Usage: read_floor URL BEARER_TOKEN   (body on standard output) */
#include <curl/curl.h>
#include <errno.h>
#include <linux/futex.h>
#include <stdatomic.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

struct Body {
  char* data;
  size_t size;
  size_t room;
  pthread_t warmer;
  int warming;
  /* The bytes received so far as the warmer sees them; SIZE_MAX stops it. */
  _Atomic size_t filled;
  /* While the warmer sleeps, the count of bytes that lets it take its next step (SIZE_MAX
     while it is awake); the writer wakes it once, when that count is reached, by moving
     `turn`, the word it sleeps on. */
  _Atomic size_t wanted;
  _Atomic uint32_t turn;
};

enum { kLargePage = 2 << 20, kStep = 4 << 20, kAhead = 16 << 20 };

static void* warm(void* user) {
  struct Body* b = user;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t base = (uintptr_t)b->data;
  uintptr_t at = (base + page - 1) & ~(page - 1);
  const uintptr_t end = (base + b->room) & ~(page - 1);
  while (at < end) {
    const size_t filled = atomic_load(&b->filled);
    if (filled == SIZE_MAX) return NULL;
    const uintptr_t limit = base + filled + kAhead < end ? base + filled + kAhead : end;
    if (at + kStep > limit && limit < end) {
      const size_t need = at + kStep - base - kAhead;
      const uint32_t turn = atomic_load(&b->turn);
      atomic_store(&b->wanted, need);
      if (atomic_load(&b->filled) < need) syscall(SYS_futex, &b->turn, FUTEX_WAIT_PRIVATE, turn, NULL, NULL, 0);
      atomic_store(&b->wanted, SIZE_MAX);
      continue;
    }
    const uintptr_t next = at + kStep < end ? at + kStep : end;
    if (madvise((void*)at, next - at, MADV_POPULATE_WRITE) != 0) break;
    at = next;
  }
  return NULL;
}

/* The warmer told of the bytes received: a store and a load for each piece of the body,
   and a call only when the warmer sleeps and the piece lets it go on (once a step, 4 MiB).
   Both sides are sequentially consistent: either the warmer sees the bytes before it
   sleeps, or the writer sees what it waits for and wakes it; the futex call sleeps only
   while `turn` is still the one the warmer saw before it said what it waits for. */
static void advance(struct Body* b, size_t filled) {
  atomic_store(&b->filled, filled);
  if (filled >= atomic_load(&b->wanted) && atomic_exchange(&b->wanted, SIZE_MAX) != SIZE_MAX) {
    atomic_fetch_add(&b->turn, 1);
    syscall(SYS_futex, &b->turn, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
  }
}

static void stop_warmer(struct Body* b) {
  if (!b->warming) return;
  advance(b, SIZE_MAX);
  pthread_join(b->warmer, NULL);
  b->warming = 0;
}

static int grow(struct Body* b, size_t want) {
  if (want <= b->room) return 1;
  /* More than was declared: the block moves, so its warmer must be done with it. */
  stop_warmer(b);
  size_t room = b->room ? b->room : 65536;
  while (room < want) room *= 2;
  char* data = realloc(b->data, room);
  if (!data) return 0;
  b->data = data;
  b->room = room;
  return 1;
}

static size_t on_header(char* line, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  static const char kLength[] = "content-length:";
  if (n > sizeof kLength - 1 && strncasecmp(line, kLength, sizeof kLength - 1) == 0) {
    const unsigned long long declared = strtoull(line + sizeof kLength - 1, NULL, 10);
    struct Body* b = user;
    if (b->size == 0 && !b->warming && declared >= kStep) {
      b->data = malloc((size_t)declared);
      if (!b->data) return 0;
      b->room = (size_t)declared;
      const uintptr_t start = ((uintptr_t)b->data + kLargePage - 1) & ~(uintptr_t)(kLargePage - 1);
      const uintptr_t end = ((uintptr_t)b->data + b->room) & ~(uintptr_t)(kLargePage - 1);
      if (end > start) madvise((void*)start, end - start, MADV_HUGEPAGE);
      atomic_store(&b->wanted, SIZE_MAX);
      b->warming = pthread_create(&b->warmer, NULL, warm, b) == 0;
    }
  }
  return n;
}

static size_t on_write(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  struct Body* b = user;
  if (!grow(b, b->size + n)) return 0;
  memcpy(b->data + b->size, data, n);
  b->size += n;
  if (b->warming) advance(b, b->size);
  return n;
}

/* Runs of ASCII a word at a time, then one sequence checked byte by byte (shortest forms,
   no surrogates, nothing above U+10FFFF): the same strictness as the client's own check. */
static int valid_utf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (i + 32 <= n) {
      uint64_t w[4];
      memcpy(w, s + i, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0) {
        i += 32;
        continue;
      }
    }
    const unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
    }
    i += len;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_floor URL BEARER_TOKEN\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  if (!h) return 1;
  char auth[4096];
  snprintf(auth, sizeof auth, "Authorization: Bearer %s", argv[2]);
  struct curl_slist* headers = curl_slist_append(NULL, auth);
  struct Body body = {0};
  curl_easy_setopt(h, CURLOPT_URL, argv[1]);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L << 10);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  stop_warmer(&body);
  if (code != CURLE_OK || status != 200) {
    fprintf(stderr, "read_floor: %s (HTTP %ld)\n", curl_easy_strerror(code), status);
    return 1;
  }
  if (!valid_utf8((const unsigned char*)body.data, body.size)) {
    fprintf(stderr, "read_floor: the body is not UTF-8\n");
    return 1;
  }
  for (size_t at = 0; at < body.size;) {
    const ssize_t n = write(1, body.data + at, body.size - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      perror("read_floor: write");
      return 1;
    }
    at += (size_t)n;
  }
  free(body.data);
  return 0;
}
