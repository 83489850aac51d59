// Test-only: makes one system call that a confined helper could use to reach another process or
// the system beyond its unit, so that a rig can run it under the unit's confinement and see the
// call refused. It first confines itself as the helper does once its peer examiner runs, so it
// stands for code running in the helper. Prints "returned RC ERRNO" when the call came back; a
// filter that kills the process leaves no line.
//   confinement_probe CALL PID   (PID: another root process, the call's target)
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/kcmp.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "helper/elevation/process_confinement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

// The start of the target's first mapping, which its maps list first and which is readable.
unsigned long FirstMapping(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string range;
  maps >> range;
  return std::stoul(range.substr(0, range.find('-')), nullptr, 16);
}

long VmCopy(pid_t pid, unsigned long address, bool write) {
  char buffer[16] = {};
  iovec local{buffer, sizeof buffer};
  iovec remote{reinterpret_cast<void*>(address), write ? 0 : sizeof buffer};
  return write ? ::syscall(SYS_process_vm_writev, pid, &local, 1, &remote, 1, 0)
               : ::syscall(SYS_process_vm_readv, pid, &local, 1, &remote, 1, 0);
}

// The filter decides by the namespace type alone; the probe's own namespace shows it, since the
// confined probe can no longer open another process's.
long JoinNamespace(const char* type, int nstype) {
  const int fd = ::open((std::string("/proc/self/ns/") + type).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("cannot open the namespace\n");
    std::exit(1);
  }
  return ::setns(fd, nstype);
}

// Another process's memory through /proc: the first bytes of its first mapping read, or
// overwritten with what is there.
long ProcMem(pid_t pid, unsigned long address, bool write) {
  const std::string path = "/proc/" + std::to_string(pid) + "/mem";
  const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[16] = {};
  const off_t at = static_cast<off_t>(address);
  long rc = ::pread(fd, buffer, sizeof buffer, at);
  if (rc >= 0 && write) rc = ::pwrite(fd, buffer, sizeof buffer, at);
  ::close(fd);
  return rc < 0 ? -1 : 0;
}

// Another process's root directory, or one of its descriptors, opened through /proc.
long ProcOpen(pid_t pid, const char* entry) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + entry;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: confinement_probe CALL PID\n");
    return 2;
  }
  const pid_t pid = std::atoi(argv[2]);
  // Read before the probe confines itself: an address is no secret, a guess would do.
  const unsigned long address = FirstMapping(pid);
  bool isolated = false;
  if (const int failed = lumitrove::elevation::ConfineHelperProcess(&isolated); failed != 0) {
    std::fprintf(stderr, "cannot confine the probe: %s\n", std::strerror(failed));
    return 2;
  }
  io_uring_params params{};
  const std::map<std::string, std::function<long()>> calls = {
      {"getpid", [] { return ::syscall(SYS_getpid); }},
      {"process_vm_readv", [&] { return VmCopy(pid, address, false); }},
      {"process_vm_writev", [&] { return VmCopy(pid, address, true); }},
      {"process_madvise", [] { return ::syscall(SYS_process_madvise, -1, nullptr, 0, 0, 0); }},
      {"kcmp", [&] { return ::syscall(SYS_kcmp, pid, ::getpid(), KCMP_VM, 0, 0); }},
      {"pidfd_getfd", [] { return ::syscall(SYS_pidfd_getfd, -1, 0, 0); }},
      {"ptrace", [&] { return ::syscall(SYS_ptrace, PTRACE_PEEKUSER, pid, 0, 0); }},
      {"open_by_handle_at", [] { return ::syscall(SYS_open_by_handle_at, -1, nullptr, 0); }},
      {"io_uring_setup", [&] { return ::syscall(SYS_io_uring_setup, 1, &params); }},
      {"io_uring_enter", [] { return ::syscall(SYS_io_uring_enter, -1, 0, 0, 0, nullptr, 0); }},
      {"io_uring_register", [] { return ::syscall(SYS_io_uring_register, -1, 0, nullptr, 0); }},
      {"userfaultfd", [] { return ::syscall(SYS_userfaultfd, 0); }},
      {"mount", [] { return ::syscall(SYS_mount, nullptr, nullptr, nullptr, 0, nullptr); }},
      {"open_tree", [] { return ::syscall(SYS_open_tree, -1, "", 0); }},
      {"fsopen", [] { return ::syscall(SYS_fsopen, "tmpfs", 0); }},
      {"setns_net", [] { return JoinNamespace("net", CLONE_NEWNET); }},
      {"setns_mnt", [] { return JoinNamespace("mnt", CLONE_NEWNS); }},
      {"setns_any", [] { return JoinNamespace("mnt", 0); }},
      {"proc_mem_read", [&] { return ProcMem(pid, address, false); }},
      {"proc_mem_write", [&] { return ProcMem(pid, address, true); }},
      {"proc_root", [&] { return ProcOpen(pid, "root/."); }},
      {"proc_fd", [&] { return ProcOpen(pid, "fd/0"); }},
  };
  const auto call = calls.find(argv[1]);
  if (call == calls.end()) {
    std::fprintf(stderr, "unknown call %s\n", argv[1]);
    return 2;
  }
  const long rc = call->second();
  std::printf("returned %d %d\n", rc < 0 ? -1 : 0, rc < 0 ? errno : 0);
  return 0;
}
