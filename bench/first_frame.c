/* Starts `KELPYARD pane` on a 60x30 pseudo-terminal and stops the clock at
 * its first frame (the first time its output passes 1500 bytes): writes to
 * OUT the CPU time the sidecar spent until then (every thread's run time from
 * /proc/PID/task/ * /schedstat, in seconds to the microsecond), its peak resident
 * memory then (VmHWM, KiB) and the wall time to the frame in seconds. Then
 * ends it. Nothing else (no shell, no terminal setup) is counted.
 *
 *   first_frame OUT KELPYARD
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double cpu_s(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* d = opendir(path);
  if (!d) return -1;
  double ns = 0;
  struct dirent* e;
  while ((e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    char p[128];
    snprintf(p, sizeof p, "/proc/%d/task/%s/schedstat", (int)pid, e->d_name);
    FILE* f = fopen(p, "r");
    if (!f) continue;
    unsigned long long run = 0;
    if (fscanf(f, "%llu", &run) == 1) ns += (double)run;
    fclose(f);
  }
  closedir(d);
  return ns / 1e9;
}

static long hwm_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: first_frame OUT KELPYARD\n");
    return 2;
  }
  struct winsize ws = {30, 60, 0, 0};
  int fd;
  const double t0 = now_s();
  pid_t pid = forkpty(&fd, NULL, NULL, &ws);
  if (pid < 0) return 1;
  if (pid == 0) {
    execl(argv[2], argv[2], "pane", (char*)NULL);
    _exit(127);
  }
  size_t total = 0;
  double cpu = -1, wall = -1;
  long rss = -1;
  while (now_s() - t0 < 60) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    total += (size_t)n;
    if (total > 1500) {
      wall = now_s() - t0;
      cpu = cpu_s(pid);
      rss = hwm_kib(pid);
      break;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  if (cpu < 0) return 1;
  FILE* out = fopen(argv[1], "w");
  if (!out) return 1;
  fprintf(out, "%.6f %ld %.6f\n", cpu, rss, wall);
  fclose(out);
  return 0;
}
