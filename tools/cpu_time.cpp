// CPU time of one command for the timing scripts: runs it with its standard
// input from a file (or /dev/null) and its output thrown away, and prints the
// user plus system time the command and its children used, in microseconds,
// from the kernel's own accounting (finer than the shell's millisecond clock).
// With --rss it also prints the command's peak resident memory in KiB: a
// parent as large as a Python interpreter cannot read that of its own child,
// which holds the parent's high-water mark from before its exec.
//   cpu_time [--rss] INPUT COMMAND [ARGS...]      exit status: the command's
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool rss = argc > 1 && std::strcmp(argv[1], "--rss") == 0;
  if (rss) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: cpu_time [--rss] INPUT COMMAND [ARGS...]\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    const int in = open(argv[1], O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return 2;
  const long long us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  if (rss)
    std::printf("%lld %ld\n", us, ru.ru_maxrss);
  else
    std::printf("%lld\n", us);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
