#include "helper/elevation/process_confinement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lumitrove::elevation {
namespace {

bool IsAdmissionCapability(int capability) {
  return capability == CAP_SYS_PTRACE || capability == CAP_DAC_READ_SEARCH;
}

// Clears, in all three sets, each capability for which drop says true.
template <typename Drop>
int ClearCapabilities(Drop drop) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return errno;
  for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
    if (!drop(capability)) continue;
    const std::uint32_t bit = CAP_TO_MASK(capability);
    __user_cap_data_struct& set = sets[CAP_TO_INDEX(capability)];
    set.effective &= ~bit;
    set.permitted &= ~bit;
    set.inheritable &= ~bit;
  }
  if (::syscall(SYS_capset, &header, sets) != 0) return errno;
  return 0;
}

}  // namespace

int DropAdmissionCapabilities() { return ClearCapabilities(IsAdmissionCapability); }

int KeepOnlyAdmissionCapabilities() {
  return ClearCapabilities([](int capability) { return !IsAdmissionCapability(capability); });
}

int EnterOwnLandlockDomain() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  // The first version refuses every rename and link across directories inside a domain; the
  // second lets a domain allow them again, as this one does everywhere.
  const long version =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (version < 0) return errno;
  if (version < 2) return EOPNOTSUPP;
  // A domain handles at least one access right: these are refused, and moving files is allowed
  // beneath the root.
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs =
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_REFER;
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof(attributes), 0);
  if (ruleset < 0) return errno;
  const int ruleset_fd = static_cast<int>(ruleset);
  const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int failed = root < 0 ? errno : 0;
  if (failed == 0) {
    landlock_path_beneath_attr anywhere{LANDLOCK_ACCESS_FS_REFER, root};
    if (::syscall(SYS_landlock_add_rule, ruleset_fd, LANDLOCK_RULE_PATH_BENEATH, &anywhere, 0) !=
        0) {
      failed = errno;
    }
    ::close(root);
  }
  if (failed == 0 && ::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) != 0) failed = errno;
  ::close(ruleset_fd);
  return failed;
}

int ConfineHelperProcess(bool* isolated) {
  *isolated = false;
  if (int dropped = DropAdmissionCapabilities(); dropped != 0) return dropped;
  const int entered = EnterOwnLandlockDomain();
  if (entered == ENOSYS || entered == EOPNOTSUPP) return 0;
  *isolated = entered == 0;
  return entered;
}

}  // namespace lumitrove::elevation
