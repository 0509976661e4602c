/* How long the local bot's reply takes to reach the screen after Enter, in
 * the real sidecar on a pseudo-terminal: `kelpyard pane --activity chess
 * --chess-mode bot --bot-level 2` starts (start-up is not timed), "/f3" is
 * typed, then Enter; the time is taken from the Enter's write to the read
 * that brings the frame with the bot's reply (its status line says
 * "replied"; a frame goes out in one write). Each sample is a new process; the
 * executables given take turns, sample by sample, so they share the load.
 * Prints, per executable, the median, p99 and max in milliseconds.
 *
 *   reply_latency SAMPLES KELPYARD [KELPYARD...]
 *
 * Runs in the environment it is given (set HOME and KELPYARD_DATA_DIR to a
 * scratch folder). With REPLY_LATENCY_TIMES set, each sample is also printed
 * on stderr as "sample PID ENTER REPLY", the two instants in CLOCK_MONOTONIC
 * seconds, for a trace of the same run (bench/pane_reply_trace.sh).
 */
#define _GNU_SOURCE
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* Output seen so far, for the text checks (escape sequences included; the
 * checked texts are written in one run of cells). */
static char seen[1 << 20];
static size_t seen_len;

/* Reads what is there until `deadline`; returns the time of the last read
 * that brought bytes, or -1 when none came. Stops early once `until` (when
 * given) has been seen. */
static double pump(int fd, double deadline, const char* until) {
  double last = -1;
  for (;;) {
    double left = deadline - now_ms();
    if (left <= 0) return last;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, (int)(left + 1));
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return last;
    last = now_ms();
    if (seen_len + (size_t)n < sizeof seen) {
      memcpy(seen + seen_len, buf, (size_t)n);
      seen_len += (size_t)n;
      seen[seen_len] = 0;
    }
    if (until && strstr(seen, until)) return last;
  }
}

static void type_text(int fd, const char* s) {
  if (write(fd, s, strlen(s)) < 0) perror("write");
}

/* One sample: milliseconds from Enter to the reply's frame; -1 on failure. */
static double sample(const char* exe) {
  struct winsize ws = {40, 120, 0, 0};
  int fd;
  seen_len = 0;
  seen[0] = 0;
  pid_t pid = forkpty(&fd, NULL, NULL, &ws);
  if (pid < 0) return -1;
  if (pid == 0) {
    execl(exe, exe, "pane", "--activity", "chess", "--chess-mode", "bot", "--bot-level", "2", (char*)NULL);
    _exit(127);
  }
  double result = -1;
  if (pump(fd, now_ms() + 20000, "ply 0") >= 0 && strstr(seen, "ply 0")) {
    /* Let the first frames settle, then type the move. */
    pump(fd, now_ms() + 300, NULL);
    type_text(fd, "/f3");
    pump(fd, now_ms() + 300, NULL);
    seen_len = 0;
    seen[0] = 0;
    const double t0 = now_ms();
    type_text(fd, "\r");
    const double at = pump(fd, t0 + 2000, "replied");
    if (at >= 0 && strstr(seen, "replied")) {
      result = at - t0;
      if (getenv("REPLY_LATENCY_TIMES")) fprintf(stderr, "sample %d %.6f %.6f\n", (int)pid, t0 / 1e3, at / 1e3);
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  close(fd);
  return result;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: reply_latency SAMPLES KELPYARD [KELPYARD...]\n");
    return 2;
  }
  const int samples = atoi(argv[1]);
  const int n = argc - 2;
  double* t = calloc((size_t)(samples * n), sizeof(double));
  int* got = calloc((size_t)n, sizeof(int));
  for (int s = 0; s < samples; ++s) {
    for (int k = 0; k < n; ++k) {
      const int e = (s % 2 == 0) ? k : n - 1 - k; /* the order turns */
      const double ms = sample(argv[2 + e]);
      if (ms < 0) {
        fprintf(stderr, "%s: no reply seen in sample %d\n", argv[2 + e], s);
        continue;
      }
      t[e * samples + got[e]++] = ms;
    }
  }
  for (int e = 0; e < n; ++e) {
    double* v = t + e * samples;
    if (got[e] == 0) {
      printf("%s: no samples\n", argv[2 + e]);
      continue;
    }
    qsort(v, (size_t)got[e], sizeof(double), cmp);
    const int p99 = (int)((got[e] - 1) * 0.99 + 0.5);
    printf("%s: %d samples, Enter to reply on screen: median %.2f ms, p99 %.2f ms, max %.2f ms\n", argv[2 + e],
           got[e], v[got[e] / 2], v[p99], v[got[e] - 1]);
  }
  return 0;
}
