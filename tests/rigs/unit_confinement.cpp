// Test-only: runs a program under the confinement a systemd unit file declares, on a machine
// where no systemd runs as PID 1. Rigs start the helper through it with the package's own unit,
// so that the helper does its real work under the unit's settings:
//
//   lumitrove_unit_confinement UNIT_FILE PROGRAM [ARG...]
//
// Applied from the unit's [Service] section: UMask=, CapabilityBoundingSet= (and no ambient or
// inheritable capabilities), NoNewPrivileges=, SystemCallFilter= (allow lists, groups expanded
// as `systemd-analyze syscall-filter` lists them), SystemCallArchitectures=native,
// SystemCallErrorNumber=, RestrictAddressFamilies=, RestrictNamespaces= (for unshare, clone and
// setns) and MemoryDenyWriteExecute=. A SystemCallFilter= line starting with "~" after the allow
// list takes its calls out of it, as systemd does. The settings that need a mount namespace, and
// the others, are systemd's alone; the booted-tree check (packaging/nspawn_check.sh) has systemd
// apply all.
// LUMITROVE_CONFINEMENT_ALSO_ALLOW names system calls allowed on top of the unit's.
// Exit 125 when the confinement cannot be set up.

#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "unit confinement: %s\n", what.c_str());
  std::exit(125);
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A SystemCallFilter= line that starts with "~" lists calls taken out of the allowed ones; its
// words are kept under this key.
constexpr char kSystemCallDenial[] = "SystemCallFilter~";

// Every setting of the [Service] section; repeated settings add up, an empty one resets.
std::map<std::string, std::vector<std::string>> ServiceSettings(const char* path) {
  std::ifstream in(path);
  if (!in) Fail(std::string("cannot read ") + path);
  std::map<std::string, std::vector<std::string>> settings;
  bool service = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      service = line == "[Service]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!service || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (key == "SystemCallFilter" && !value.empty() && value[0] == '~') {
      key = kSystemCallDenial;
      value.erase(0, 1);
    }
    std::vector<std::string>& values = settings[key];
    std::vector<std::string> words = Words(value);
    if (words.empty()) values.clear();
    values.insert(values.end(), words.begin(), words.end());
  }
  return settings;
}

// The system-call groups as this machine's systemd defines them.
std::map<std::string, std::vector<std::string>> SyscallGroups() {
  FILE* out = ::popen("systemd-analyze syscall-filter 2>/dev/null", "r");
  if (out == nullptr) Fail("cannot run systemd-analyze");
  std::map<std::string, std::vector<std::string>> groups;
  std::string current;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    std::vector<std::string> words = Words(buffer);
    if (words.empty() || words[0][0] == '#') continue;
    if (buffer[0] == '@') {
      current = words[0];
    } else if (!current.empty()) {
      groups[current].push_back(words[0]);
    }
  }
  if (::pclose(out) != 0 || groups.empty()) Fail("systemd-analyze listed no groups");
  return groups;
}

void Expand(const std::string& name, const std::map<std::string, std::vector<std::string>>& groups,
            std::set<std::string>& into) {
  if (name[0] != '@') {
    into.insert(name);
    return;
  }
  auto group = groups.find(name);
  if (group == groups.end()) Fail("unknown system-call group " + name);
  for (const std::string& member : group->second) Expand(member, groups, into);
}

int CapabilityByName(const std::string& name) {
  static const std::map<std::string, int> kCaps = {
      {"CAP_CHOWN", CAP_CHOWN},
      {"CAP_DAC_OVERRIDE", CAP_DAC_OVERRIDE},
      {"CAP_DAC_READ_SEARCH", CAP_DAC_READ_SEARCH},
      {"CAP_FOWNER", CAP_FOWNER},
      {"CAP_KILL", CAP_KILL},
      {"CAP_SETUID", CAP_SETUID},
      {"CAP_SETGID", CAP_SETGID},
      {"CAP_NET_BIND_SERVICE", CAP_NET_BIND_SERVICE},
      {"CAP_NET_RAW", CAP_NET_RAW},
      {"CAP_NET_ADMIN", CAP_NET_ADMIN},
      {"CAP_SYS_ADMIN", CAP_SYS_ADMIN},
      {"CAP_SYS_PTRACE", CAP_SYS_PTRACE},
      {"CAP_SYS_RESOURCE", CAP_SYS_RESOURCE},
  };
  auto found = kCaps.find(name);
  if (found == kCaps.end()) Fail("capability not known here: " + name);
  return found->second;
}

void LimitCapabilities(const std::vector<std::string>& keep) {
  std::set<int> kept;
  for (const std::string& name : keep) kept.insert(CapabilityByName(name));
  for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap) >= 0; ++cap) {
    if (kept.count(cap) == 0 && ::prctl(PR_CAPBSET_DROP, cap) != 0)
      Fail("cannot drop a capability");
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) Fail("ambient set");
}

// One comparison of a system call's argument (libseccomp's own macros are C compound literals).
scmp_arg_cmp Arg(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{index, op, a, b};
}

void Rule(scmp_filter_ctx filter, uint32_t action, int nr, std::vector<scmp_arg_cmp> args = {}) {
  if (nr == __NR_SCMP_ERROR) return;
  int rc = ::seccomp_rule_add_array(filter, action, nr, static_cast<unsigned>(args.size()),
                                    args.empty() ? nullptr : args.data());
  // EACCES: the action is the default one anyway.
  if (rc != 0 && rc != -EEXIST && rc != -EACCES)
    Fail("seccomp rule: " + std::string(std::strerror(-rc)));
}

int FamilyByName(const std::string& name) {
  static const std::map<std::string, int> kFamilies = {{"AF_UNIX", AF_UNIX},
                                                       {"AF_INET", AF_INET},
                                                       {"AF_INET6", AF_INET6},
                                                       {"AF_NETLINK", AF_NETLINK},
                                                       {"AF_PACKET", AF_PACKET}};
  auto found = kFamilies.find(name);
  if (found == kFamilies.end()) Fail("address family not known here: " + name);
  return found->second;
}

int NamespaceFlag(const std::string& name) {
  static const std::map<std::string, int> kFlags = {
      {"cgroup", CLONE_NEWCGROUP}, {"ipc", CLONE_NEWIPC}, {"net", CLONE_NEWNET},
      {"mnt", CLONE_NEWNS},        {"pid", CLONE_NEWPID}, {"user", CLONE_NEWUSER},
      {"uts", CLONE_NEWUTS}};
  auto found = kFlags.find(name);
  if (found == kFlags.end()) Fail("namespace type not known here: " + name);
  return found->second;
}

void FilterSystemCalls(std::map<std::string, std::vector<std::string>>& s) {
  const std::vector<std::string>& allowed = s["SystemCallFilter"];
  if (allowed.empty()) {
    if (!s[kSystemCallDenial].empty()) Fail("the rig knows a denial only after an allow list");
    return;
  }
  std::set<std::string> calls;
  const auto groups = SyscallGroups();
  for (const std::string& name : allowed) Expand(name, groups, calls);
  // What systemd always allows a filtered service (its executor's own needs and exit).
  Expand("@default", groups, calls);
  std::set<std::string> denied;
  for (const std::string& name : s[kSystemCallDenial]) Expand(name, groups, denied);
  for (const std::string& name : denied) calls.erase(name);
  // A rig's own additions, for what a sanitizer's runtime does beside the program (the leak
  // checker stops the threads with ptrace at exit).
  if (const char* also = std::getenv("LUMITROVE_CONFINEMENT_ALSO_ALLOW")) {
    for (const std::string& name : Words(also)) calls.insert(name);
  }
  for (const char* always : {"execve", "exit", "exit_group", "rt_sigreturn"}) calls.insert(always);

  uint32_t refuse = SCMP_ACT_KILL_PROCESS;
  if (!s["SystemCallErrorNumber"].empty()) refuse = SCMP_ACT_ERRNO(EPERM);
  scmp_filter_ctx filter = ::seccomp_init(refuse);
  if (filter == nullptr) Fail("seccomp_init");
  // Only this machine's own architecture: another ABI's calls hit the default action.
  const bool native = s["SystemCallArchitectures"] == std::vector<std::string>{"native"};
  if (!native) Fail("the rig knows only SystemCallArchitectures=native");

  std::set<std::string> conditional;
  if (const auto& families = s["RestrictAddressFamilies"]; !families.empty()) {
    conditional.insert("socket");
    std::set<int> ok;
    for (const std::string& f : families) ok.insert(FamilyByName(f));
    for (int family = 0; family <= AF_MAX; ++family) {
      Rule(filter, ok.count(family) ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT),
           SCMP_SYS(socket), {Arg(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))});
    }
    Rule(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket),
         {Arg(0, SCMP_CMP_GT, static_cast<scmp_datum_t>(AF_MAX))});
  }
  if (const auto& types = s["RestrictNamespaces"]; !types.empty()) {
    int allowed_flags = 0;
    for (const std::string& t : types) allowed_flags |= NamespaceFlag(t);
    for (const char* call : {"unshare", "clone"}) {
      conditional.insert(call);
      const int nr = ::seccomp_syscall_resolve_name(call);
      Rule(filter, SCMP_ACT_ALLOW, nr);
      for (const char* type : {"cgroup", "ipc", "net", "mnt", "pid", "user", "uts"}) {
        const int flag = NamespaceFlag(type);
        if ((allowed_flags & flag) != 0) continue;
        Rule(filter, SCMP_ACT_ERRNO(EPERM), nr,
             {Arg(0, SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(flag),
                  static_cast<scmp_datum_t>(flag))});
      }
    }
    // setns joins a namespace of the type its second argument names, or of any type with 0:
    // as systemd does, 0 and every type not kept are refused.
    if (calls.count("setns") != 0) {
      conditional.insert("setns");
      Rule(filter, SCMP_ACT_ALLOW, SCMP_SYS(setns));
      Rule(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setns), {Arg(1, SCMP_CMP_EQ, 0)});
      for (const char* type : {"cgroup", "ipc", "net", "mnt", "pid", "user", "uts"}) {
        const int flag = NamespaceFlag(type);
        if ((allowed_flags & flag) != 0) continue;
        Rule(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setns),
             {Arg(1, SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(flag),
                  static_cast<scmp_datum_t>(flag))});
      }
    }
    // clone3 passes its flags in memory a filter cannot read; as systemd does, it is refused
    // so that the C library falls back to clone.
    conditional.insert("clone3");
    Rule(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  }
  if (s["MemoryDenyWriteExecute"] == std::vector<std::string>{"yes"}) {
    for (const char* call : {"mmap", "mprotect", "pkey_mprotect"}) {
      conditional.insert(call);
      const int nr = ::seccomp_syscall_resolve_name(call);
      Rule(filter, SCMP_ACT_ALLOW, nr);
      // The protection is the third argument of all three: a mapping both writable and
      // executable, or one made executable later, is refused.
      const scmp_datum_t mask = std::string(call) == "mmap" ? (PROT_EXEC | PROT_WRITE) : PROT_EXEC;
      Rule(filter, SCMP_ACT_ERRNO(EPERM), nr, {Arg(2, SCMP_CMP_MASKED_EQ, mask, mask)});
    }
  }
  for (const std::string& call : calls) {
    if (conditional.count(call) == 0)
      Rule(filter, SCMP_ACT_ALLOW, ::seccomp_syscall_resolve_name(call.c_str()));
  }
  if (::seccomp_load(filter) != 0) Fail("seccomp_load");
  ::seccomp_release(filter);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s UNIT_FILE PROGRAM [ARG...]\n", argv[0]);
    return 125;
  }
  auto settings = ServiceSettings(argv[1]);
  if (!settings["UMask"].empty()) {
    ::umask(static_cast<mode_t>(std::stoul(settings["UMask"][0], nullptr, 8)));
  }
  if (!settings["AmbientCapabilities"].empty()) Fail("the rig applies no ambient capabilities");
  if (settings.count("CapabilityBoundingSet") != 0) {
    LimitCapabilities(settings["CapabilityBoundingSet"]);
  }
  if (settings["NoNewPrivileges"] == std::vector<std::string>{"yes"} &&
      ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    Fail("no_new_privs");
  }
  FilterSystemCalls(settings);
  ::execvp(argv[2], argv + 2);
  Fail(std::string("cannot run ") + argv[2] + ": " + std::strerror(errno));
}
