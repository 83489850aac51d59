#pragma once

// The part of admission that reads a peer process's /proc entries (its executable, mount
// namespace, descriptors and start time), which the kernel shows to a process of another user
// only through CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH. The helper runs it in a small process of
// its own, the peer examiner, started before the helper gives those capabilities up
// (process_confinement.h): the examiner keeps them and nothing else, and answers only these
// two questions, about a peer the helper names by its connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "helper/elevation/peer.h"

namespace lumitrove::elevation {

struct PeerExaminer {
  // The peer of connection fd, as the kernel recorded it, runs the installed broker as its own
  // user and holds the connection itself (VerifyBrokerProcess, VerifyPeerConnection); returns
  // its start time.
  std::function<base::Result<uint64_t>(const PeerIdentity& peer, int fd)> verify_broker;
  // The process pid still has that start time (VerifySameProcess).
  std::function<base::Status(uint32_t pid, uint64_t start_time)> same_process;
};

// Checks on a connection's peer.
using PeerConnectionFunc = std::function<base::Status(uint32_t pid, int fd)>;

// The checks made in the calling process under proc_root.
PeerExaminer InProcessExaminer(std::string proc_root, std::string broker_path,
                               PeerConnectionFunc peer_connection);

// A started examiner process; it ends when this object goes (or the helper does).
class ExaminerProcess : public std::enable_shared_from_this<ExaminerProcess> {
 public:
  // Forks the examiner, which keeps only the admission capabilities and makes the checks of
  // InProcessExaminer under "/proc" with VerifyPeerConnection. Call before any thread starts.
  static base::Result<std::shared_ptr<ExaminerProcess>> Start(std::string broker_path);

  ExaminerProcess(base::UniqueFd control, pid_t pid) : control_(std::move(control)), pid_(pid) {}
  ~ExaminerProcess();
  ExaminerProcess(const ExaminerProcess&) = delete;
  ExaminerProcess& operator=(const ExaminerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Questions go to the process; an examiner that does not answer in time refuses.
  PeerExaminer Examiner();

 private:
  struct Answer {
    bool ok = false;
    uint64_t start_time = 0;
  };
  base::Result<Answer> Ask(uint8_t kind, uint32_t pid, uint32_t uid, uint64_t start_time,
                           int connection);

  base::UniqueFd control_;
  pid_t pid_;
};

}  // namespace lumitrove::elevation
