// Stands in for pkexec in the update rig, installed set-user-ID root inside the rig's private
// mount namespace only. It records how it was called, then either answers as a dismissed or
// refused authorisation does (the exit code in the file LUMITROVE_FAKE_PKEXEC_ANSWER names) or
// becomes root as pkexec does: a cleared environment with PKEXEC_UID naming the caller, and the
// program executed in its place.
//
//   pkexec /absolute/program [argument...]

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const uid_t caller = ::getuid();
  if (const char* log = std::getenv("LUMITROVE_FAKE_PKEXEC_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << "uid=" << caller;
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
  }
  int answer = 0;
  if (const char* file = std::getenv("LUMITROVE_FAKE_PKEXEC_ANSWER")) {
    std::ifstream(file) >> answer;
  }
  if (answer != 0) return answer;
  if (argc < 2 || argv[1][0] != '/') return 127;
  if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0) return 127;

  ::clearenv();
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  ::setenv("HOME", "/root", 1);
  ::setenv("USER", "root", 1);
  ::setenv("LOGNAME", "root", 1);
  ::setenv("SHELL", "/bin/sh", 1);
  ::setenv("PKEXEC_UID", std::to_string(caller).c_str(), 1);
  ::execv(argv[1], argv + 1);
  std::perror("pkexec");
  return 127;
}
