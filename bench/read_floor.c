/* The least any client can do for `kavro -r PATH`: one GET, the whole body kept in one
   buffer (sized from Content-Length at once), checked as UTF-8 before a byte is printed (a
   text that is not UTF-8 is an error, never half printed), then written out.
   No options, no profile, no runtime, and no HTTP engine between the socket and the buffer:
   libcurl only connects (CURLOPT_CONNECT_ONLY, so TLS works as well), the request is sent
   with curl_easy_send, the status line and Content-Length are read here, and the body is
   received straight into its place in the buffer. A client that reads through an HTTP
   library makes at least one more copy of every byte (out of the library's receive
   buffer), so this floor does strictly less than it for the same bytes, and a client
   within a few per cent of it has nothing left to cut on the read.
   Holding the body is most of that work on a virtual machine: every fresh page costs a
   fault and a clearing (two thirds of the cycles of a 200 MiB read are the kernel clearing
   pages). The buffer is therefore made as cheap as the kernel allows: large pages where it
   offers them, faulted in on a second thread while the body arrives (200 MiB from the
   double, loaded machine: 4 KiB pages 2.2 s, large pages 1.2 s, large pages faulted beside
   the transfer 0.3-0.5 s, curl to /dev/null 0.2-0.5 s). The warmer keeps at most 16 MiB
   ahead of the bytes received, as the client's does, and the reader tells it of its
   progress through one atomic word, calling the kernel only when a step boundary passes
   while the warmer sleeps (a mutex and condition variable there cost 15-25 ms of a 0.2 s
   read).
   Only answers with a Content-Length are read (the double sends one for a file); a chunked
   answer is refused rather than measured.
   On a busy machine wall time follows the double's send rate more than either reader:
   bench/resource_commands gives processor time beside it.
   Usage: read_floor URL BEARER_TOKEN   (body on standard output) */
#include <curl/curl.h>
#include <errno.h>
#include <linux/futex.h>
#include <stdatomic.h>
#include <poll.h>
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

/* Sends the whole request, waiting while the socket's buffer is full. */
static int send_all(CURL* h, curl_socket_t fd, const char* data, size_t n) {
  while (n > 0) {
    size_t sent = 0;
    const CURLcode code = curl_easy_send(h, data, n, &sent);
    if (code == CURLE_AGAIN) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return 0;
      continue;
    }
    if (code != CURLE_OK) return 0;
    data += sent;
    n -= sent;
  }
  return 1;
}

/* Up to `n` bytes into `to`, waiting for the socket when nothing has come yet: the count
   received, 0 at the end of the stream, -1 on failure. */
static ssize_t receive(CURL* h, curl_socket_t fd, char* to, size_t n) {
  for (;;) {
    size_t got = 0;
    const CURLcode code = curl_easy_recv(h, to, n, &got);
    if (code == CURLE_OK) return (ssize_t)got;
    if (code != CURLE_AGAIN) return -1;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

/* The status code and Content-Length of a head that ends in an empty line; 0 when the
   head is not one this floor reads (no length, or a chunked body). */
static int parse_head(const char* head, long* status, size_t* length) {
  if (sscanf(head, "HTTP/1.%*c %ld", status) != 1) return 0;
  int have_length = 0;
  for (const char* line = strstr(head, "\r\n"); line != NULL && line[2] != '\r'; line = strstr(line + 2, "\r\n")) {
    static const char kLength[] = "content-length:";
    static const char kChunked[] = "transfer-encoding:";
    if (strncasecmp(line + 2, kLength, sizeof kLength - 1) == 0) {
      *length = (size_t)strtoull(line + 2 + sizeof kLength - 1, NULL, 10);
      have_length = 1;
    } else if (strncasecmp(line + 2, kChunked, sizeof kChunked - 1) == 0) {
      return 0;
    }
  }
  return have_length;
}

/* The body's block, of its declared size, with a warmer faulting its pages in ahead of the
   bytes when it is large enough to be worth one. */
static int take_room(struct Body* b, size_t declared) {
  b->data = malloc(declared ? declared : 1);
  if (!b->data) return 0;
  b->room = declared;
  if (declared < kStep) return 1;
  const uintptr_t start = ((uintptr_t)b->data + kLargePage - 1) & ~(uintptr_t)(kLargePage - 1);
  const uintptr_t end = ((uintptr_t)b->data + b->room) & ~(uintptr_t)(kLargePage - 1);
  if (end > start) madvise((void*)start, end - start, MADV_HUGEPAGE);
  atomic_store(&b->wanted, SIZE_MAX);
  b->warming = pthread_create(&b->warmer, NULL, warm, b) == 0;
  return 1;
}

/* Runs of ASCII a word at a time, then one sequence checked byte by byte (shortest forms,
   no surrogates, nothing above U+10FFFF): the same strictness as the client's own check.
   0 when the bytes are not UTF-8; otherwise `*done` is where the complete sequences end (a
   sequence cut by the end of the bytes so far is checked again once the rest has come). */
static int valid_utf8(const unsigned char* s, size_t n, size_t* done) {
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
    if (i + 1 < n && (s[i + 1] < lo || s[i + 1] > hi)) return 0;
    for (size_t k = 2; k < len && i + k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
    }
    if (i + len > n) break;
    i += len;
  }
  *done = i;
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
  CURLU* url = curl_url();
  char *host = NULL, *path = NULL, *query = NULL;
  if (curl_url_set(url, CURLUPART_URL, argv[1], 0) != CURLUE_OK || curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK ||
      curl_url_get(url, CURLUPART_PATH, &path, 0) != CURLUE_OK) {
    fprintf(stderr, "read_floor: not a URL: %s\n", argv[1]);
    return 2;
  }
  curl_url_get(url, CURLUPART_QUERY, &query, 0);
  char* port = NULL;
  curl_url_get(url, CURLUPART_PORT, &port, 0);
  char request[8192];
  const int request_size = snprintf(request, sizeof request,
                                    "GET %s%s%s HTTP/1.1\r\nHost: %s%s%s\r\nAuthorization: Bearer %s\r\n"
                                    "Accept: */*\r\nConnection: close\r\n\r\n",
                                    path, query ? "?" : "", query ? query : "", host, port ? ":" : "", port ? port : "",
                                    argv[2]);
  if (request_size < 0 || (size_t)request_size >= sizeof request) return 2;
  curl_easy_setopt(h, CURLOPT_URL, argv[1]);
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK ||
      !send_all(h, fd, request, (size_t)request_size)) {
    fprintf(stderr, "read_floor: could not send the request to %s\n", argv[1]);
    return 1;
  }
  /* The head, read into a small buffer; what of the body came with it is copied once, the
     rest is received straight into the body's block. */
  char head[16384];
  size_t head_size = 0;
  const char* head_end = NULL;
  while (head_end == NULL) {
    const ssize_t n = receive(h, fd, head + head_size, sizeof head - 1 - head_size);
    if (n <= 0) {
      fprintf(stderr, "read_floor: the answer ended in its head\n");
      return 1;
    }
    head_size += (size_t)n;
    head[head_size] = '\0';
    head_end = strstr(head, "\r\n\r\n");
    if (head_end == NULL && head_size == sizeof head - 1) {
      fprintf(stderr, "read_floor: the answer's head is too long\n");
      return 1;
    }
  }
  long status = 0;
  size_t declared = 0;
  if (!parse_head(head, &status, &declared)) {
    fprintf(stderr, "read_floor: an answer without a Content-Length\n");
    return 1;
  }
  if (status != 200) {
    fprintf(stderr, "read_floor: HTTP %ld\n", status);
    return 1;
  }
  struct Body body = {0};
  if (!take_room(&body, declared)) return 1;
  const size_t early = head_size - (size_t)(head_end + 4 - head);
  body.size = early < declared ? early : declared;
  memcpy(body.data, head_end + 4, body.size);
  /* Each piece is checked as it arrives, while it is still in the cache. */
  size_t checked = 0;
  int utf8 = 1;
  while (body.size < declared) {
    const ssize_t n = receive(h, fd, body.data + body.size, declared - body.size);
    if (n <= 0) {
      fprintf(stderr, "read_floor: the body ended after %zu of %zu bytes\n", body.size, declared);
      return 1;
    }
    body.size += (size_t)n;
    if (body.warming) advance(&body, body.size);
    size_t done = 0;
    if (utf8 && !(utf8 = valid_utf8((const unsigned char*)body.data + checked, body.size - checked, &done))) break;
    checked += done;
  }
  stop_warmer(&body);
  curl_easy_cleanup(h);
  curl_free(host);
  curl_free(path);
  curl_free(query);
  curl_free(port);
  curl_url_cleanup(url);
  size_t done = 0;
  if (utf8) utf8 = valid_utf8((const unsigned char*)body.data + checked, body.size - checked, &done);
  if (!utf8 || checked + done != body.size) {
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
