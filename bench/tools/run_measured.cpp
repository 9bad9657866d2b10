// The benchmark's launcher: runs one command and reports its wall time, CPU time and peak
// resident memory. The figures come from wait4 on the child. A small launcher is needed because
// a child's peak resident memory starts from that of the process that forked it: forked from the
// Python harness, every tool would seem to need at least the harness's 30 MB.
//
// Usage: vexlor_bench_run RESULT_FILE COMMAND [ARGUMENT...]
// Standard input, output and error pass to the command. RESULT_FILE receives one line:
// "wall_ns user_us sys_us maxrss_kb exit_code" (exit_code is 128 + N when killed by signal N,
// 127 when the command could not be started). The launcher's own exit status is 0 when it could
// measure, 2 otherwise.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

long long nowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long microseconds(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RESULT_FILE COMMAND [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const long long start = nowNanoseconds();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  const long long wall = nowNanoseconds() - start;
  if (waited < 0) {
    std::perror("wait4");
    return 2;
  }
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(result, "%lld %lld %lld %ld %d\n", wall, microseconds(usage.ru_utime),
               microseconds(usage.ru_stime), usage.ru_maxrss, exitCode);
  return std::fclose(result) == 0 ? 0 : 2;
}
