#pragma once

// How the helper narrows itself once it has started its peer examiner, so that code running in
// it can no longer read or write another process's memory or files through /proc (mem, root,
// fd, environ and the like) nor act on it with ptrace: it gives up CAP_SYS_PTRACE and
// CAP_DAC_READ_SEARCH, which only admission needs and which the examiner alone keeps, and it
// enters a Landlock domain of its own, which the kernel lets reach only the processes inside it
// (the helper and its children), whatever their owner or capabilities.
//
// Plain system calls and errno values only: the confinement rigs compile this file into a probe
// that runs without the sanitizers' runtimes.
//
// Capabilities and Landlock domains belong to a thread: each call acts on the calling thread and
// on what it starts later, so a process makes them before it starts its first thread. Each sets
// no_new_privs first, so that no later exec grants a capability given up.

namespace lumitrove::elevation {

// Takes CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH out of the effective, permitted and inheritable
// sets. 0, or the errno of the step that failed.
int DropAdmissionCapabilities();

// Leaves only CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH in those sets: the peer examiner's.
int KeepOnlyAdmissionCapabilities();

// Enters a new Landlock domain that refuses only the creation of device files (which the helper
// never makes, holding no CAP_MKNOD), so its file access stays as it was while ptrace and the
// /proc entries of other processes are confined to the domain. 0, or the errno: ENOSYS and
// EOPNOTSUPP say that the kernel has no Landlock, runs without it, or has only its first
// version (before 5.19), under which a domain could not move files between directories.
int EnterOwnLandlockDomain();

// The helper's step once its peer examiner runs: DropAdmissionCapabilities, then
// EnterOwnLandlockDomain. 0, or the errno of the failed step; *isolated says whether the
// Landlock domain was entered (false, with 0, where the kernel has none).
int ConfineHelperProcess(bool* isolated);

}  // namespace lumitrove::elevation
