/* Runs a command and writes its CPU time (user + system, in seconds to the
 * microsecond, its own and that of every descendant it waited for) and its
 * peak resident memory in KiB to OUT. GNU time prints CPU in hundredths of a
 * second, too coarse for a start that takes a few of them.
 *
 *   cpu_run OUT COMMAND [ARGS...]
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cpu_run OUT COMMAND [ARGS...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return 1;
  FILE* out = fopen(argv[1], "w");
  if (!out) return 1;
  double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  fprintf(out, "%.6f %ld\n", cpu, ru.ru_maxrss);
  fclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
