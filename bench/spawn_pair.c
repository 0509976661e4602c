/* Paired start-up timing of two commands: runs A and B in turn, ROUNDS times,
 * the order turning every round so neither always runs first, each started
 * with posix_spawn (no shell in between) and waited for. Prints the medians of
 * each one's wall time and CPU time (user + system from wait4, to the
 * microsecond) and the medians of the per-round ratios A/B, which hold when the
 * machine's speed drifts between rounds.
 *
 *   spawn_pair ROUNDS A [ARGS...] -- B [ARGS...]
 *
 * Both commands get /dev/null as stdin and stdout.
 */
#define _GNU_SOURCE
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

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int run(char** argv, const posix_spawn_file_actions_t* fa, double* wall, double* cpu) {
  double t0 = now_us();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], fa, NULL, argv, environ) != 0) return -1;
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  *wall = now_us() - t0;
  *cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  int sep = 0;
  for (int i = 2; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) sep = i;
  int rounds = argc > 1 ? atoi(argv[1]) : 0;
  if (rounds < 1 || sep < 3 || sep + 1 >= argc) {
    fprintf(stderr, "usage: spawn_pair ROUNDS A [ARGS...] -- B [ARGS...]\n");
    return 2;
  }
  argv[sep] = NULL;
  char** a = argv + 2;
  char** b = argv + sep + 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);

  double* v = calloc((size_t)rounds * 6, sizeof *v);
  double *aw = v, *ac = v + rounds, *bw = v + 2 * rounds, *bc = v + 3 * rounds, *rw = v + 4 * rounds,
         *rc = v + 5 * rounds;
  double w, c;
  /* One unmeasured run of each, so both start from a warm page cache. */
  if (run(a, &fa, &w, &c) || run(b, &fa, &w, &c)) {
    fprintf(stderr, "spawn_pair: a command failed\n");
    return 1;
  }
  for (int i = 0; i < rounds; ++i) {
    int failed = 0;
    if (i % 2 == 0) {
      failed |= run(a, &fa, &aw[i], &ac[i]);
      failed |= run(b, &fa, &bw[i], &bc[i]);
    } else {
      failed |= run(b, &fa, &bw[i], &bc[i]);
      failed |= run(a, &fa, &aw[i], &ac[i]);
    }
    if (failed) {
      fprintf(stderr, "spawn_pair: a command failed\n");
      return 1;
    }
    rw[i] = aw[i] / bw[i];
    rc[i] = bc[i] > 0 ? ac[i] / bc[i] : 1;
  }
  printf("A wall %.0f us, cpu %.0f us; B wall %.0f us, cpu %.0f us\n", median(aw, rounds), median(ac, rounds),
         median(bw, rounds), median(bc, rounds));
  printf("A/B wall %.3f, cpu %.3f (medians of %d paired ratios)\n", median(rw, rounds), median(rc, rounds), rounds);
  free(v);
  return 0;
}
