// Loaded with LD_PRELOAD into the desktop host by bench/app_startup.sh: writes every stretch in
// which the main thread kept its GLib main loop from polling for longer than a threshold, with
// the processor time the thread used in it. GLib polls its context with at least two
// descriptors (its wake-up descriptor and the sources'); a wait of the X library inside a
// stretch polls one, and is part of the stretch.
//   STRETCHES_LOG      file to write "<start ms> <length ms> <cpu ms>" lines to (start counted
//                      from the program's start; the first line is the stretch before the first
//                      poll: the program's own set-up before its loop runs)
//   STRETCHES_PROGRAM  the executable's file name: other programs the host starts are left alone
//   STRETCHES_OVER_MS  the threshold, 16 ms (a frame) unless given

#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using PollFn = int (*)(struct pollfd*, nfds_t, int);

bool watching = false;
double started_ms = 0, left_poll_ms = 0, left_poll_cpu_ms = 0, over_ms = 16;
FILE* out = nullptr;

double Ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

__attribute__((constructor)) void Start() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const char* program = std::getenv("STRETCHES_PROGRAM");
  const char* log = std::getenv("STRETCHES_LOG");
  if (n <= 0 || program == nullptr || log == nullptr) return;
  exe[n] = '\0';
  const char* base = std::strrchr(exe, '/');
  if (base == nullptr || std::strcmp(base + 1, program) != 0) return;
  out = std::fopen(log, "w");
  if (out == nullptr) return;
  std::setvbuf(out, nullptr, _IOLBF, 0);
  if (const char* over = std::getenv("STRETCHES_OVER_MS")) over_ms = std::atof(over);
  watching = true;
  started_ms = left_poll_ms = Ms(CLOCK_MONOTONIC);
  left_poll_cpu_ms = Ms(CLOCK_THREAD_CPUTIME_ID);
}

}  // namespace

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static const PollFn kReal = reinterpret_cast<PollFn>(dlsym(RTLD_NEXT, "poll"));
  const bool loop = watching && count >= 2 && syscall(SYS_gettid) == getpid();
  if (loop) {
    const double now = Ms(CLOCK_MONOTONIC);
    if (now - left_poll_ms > over_ms) {
      std::fprintf(out, "%.1f %.1f %.1f\n", left_poll_ms - started_ms, now - left_poll_ms,
                   Ms(CLOCK_THREAD_CPUTIME_ID) - left_poll_cpu_ms);
    }
  }
  const int ready = kReal(fds, count, timeout);
  if (loop) {
    left_poll_ms = Ms(CLOCK_MONOTONIC);
    left_poll_cpu_ms = Ms(CLOCK_THREAD_CPUTIME_ID);
  }
  return ready;
}
