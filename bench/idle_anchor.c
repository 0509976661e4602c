/* The floor an idle sidecar is compared with: a bare loop that waits up to
 * 100 ms for terminal input, stats the event file and asks the terminal's
 * size, ten times a second, and does nothing else.
 *
 *   idle_anchor EVENT_FILE
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* events = argc > 1 ? argv[1] : "/dev/null";
  for (;;) {
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char bytes[256];
      if (read(0, bytes, sizeof bytes) <= 0) return 0;
    }
    struct stat st;
    (void)stat(events, &st);
    struct winsize ws;
    (void)ioctl(1, TIOCGWINSZ, &ws);
  }
}
