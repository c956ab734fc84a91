/* Runs commands as whole processes, in turn, many times, and prints for each the median
   wall time, the median CPU time (user and system) and the median number of minor page
   faults of the child alone, as wait4 reports them. The commands alternate run by run, so
   a machine whose load changes during the run weighs on all of them alike; on a busy
   machine the CPU and page-fault columns are the ones to compare.
   --before-round CMD runs CMD [ARG...] (up to the next ::) before every round, untimed:
   to put back a state that the rounds would otherwise see age, such as a cache that is
   fresh for a few seconds only.
   --exit-zero stops at the first run that does not exit with 0, naming its command: for
   commands that must succeed for their times to mean anything (a request to a server).
   Usage: process_costs RUNS [--exit-zero] [--before-round CMD [ARG...] ::] NAME CMD [ARG...] [:: NAME CMD [ARG...]]... */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 8 };

struct Command {
  const char* name;
  char** argv;
  double* wall_ms;
  double* cpu_ms;
  double* faults;
};

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return v[n / 2];
}

static int exit_zero = 0;

static int run_once(struct Command* c, int slot) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = now_ms();
  pid_t pid = 0;
  if (posix_spawn(&pid, c->argv[0], &actions, NULL, c->argv, environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  const double end = now_ms();
  posix_spawn_file_actions_destroy(&actions);
  if (exit_zero && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) return -2;
  if (slot >= 0) {
    c->wall_ms[slot] = end - start;
    c->cpu_ms[slot] = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                      usage.ru_stime.tv_usec / 1e3;
    c->faults[slot] = (double)usage.ru_minflt;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: process_costs RUNS [--exit-zero] [--before-round CMD [ARG...] ::] NAME CMD [ARG...] [:: NAME CMD [ARG...]]...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  if (runs <= 0) return 2;
  struct Command commands[kMaxCommands];
  struct Command before = {0};
  int count = 0;
  int i = 2;
  if (i < argc && strcmp(argv[i], "--exit-zero") == 0) {
    exit_zero = 1;
    ++i;
  }
  if (i < argc && strcmp(argv[i], "--before-round") == 0) {
    int end = i + 1;
    while (end < argc && strcmp(argv[end], "::") != 0) ++end;
    if (end == i + 1 || end >= argc) {
      fprintf(stderr, "--before-round needs a command and a :: after it\n");
      return 2;
    }
    argv[end] = NULL;
    before.name = "before-round";
    before.argv = &argv[i + 1];
    i = end + 1;
  }
  while (i < argc && count < kMaxCommands) {
    if (i + 1 >= argc) return 2;
    struct Command* c = &commands[count++];
    c->name = argv[i];
    c->argv = &argv[i + 1];
    int end = i + 1;
    while (end < argc && strcmp(argv[end], "::") != 0) ++end;
    argv[end] = NULL; /* argv[argc] is NULL already */
    c->wall_ms = calloc((size_t)runs, sizeof(double));
    c->cpu_ms = calloc((size_t)runs, sizeof(double));
    c->faults = calloc((size_t)runs, sizeof(double));
    i = end + 1;
  }
  for (int w = 0; w < 10 + runs; ++w) {
    if (before.argv != NULL) {
      /* A failed reset would leave the rounds measuring something else. */
      int status = 0;
      pid_t pid = 0;
      if (posix_spawn(&pid, before.argv[0], NULL, NULL, before.argv, environ) != 0 ||
          waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the command before the round failed\n");
        return 1;
      }
    }
    const int r = w - 10; /* the first ten rounds warm up, untimed */
    for (int k = 0; k < count; ++k) {
      const int ran = run_once(&commands[k], r);
      if (ran != 0) {
        fprintf(stderr, ran == -2 ? "%s failed (a run did not exit with 0)\n" : "could not run %s\n", commands[k].name);
        return 1;
      }
    }
  }
  printf("%-36s %10s %10s %12s\n", "command", "wall_ms", "cpu_ms", "page_faults");
  for (int k = 0; k < count; ++k) {
    struct Command* c = &commands[k];
    printf("%-36s %10.3f %10.3f %12.0f\n", c->name, median(c->wall_ms, runs), median(c->cpu_ms, runs),
           median(c->faults, runs));
  }
  return 0;
}
