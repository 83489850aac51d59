#include "helper/elevation/peer_examiner.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "helper/elevation/peer_connection.h"
#include "helper/elevation/process_confinement.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

namespace {

// A check reads a few /proc files of one process; a peer that holds very many descriptors
// makes it longer, never this long.
constexpr int kAnswerLimitMillis = 10000;

enum Kind : uint8_t { kVerifyBroker = 1, kSameProcess = 2 };

// One question on the control socket, with the descriptors of the socket to answer on and, to
// verify a broker, of its connection. Both ends are this program, so the layout is shared.
struct Question {
  uint8_t kind = 0;
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint64_t start_time = 0;
};
struct Reply {
  uint8_t ok = 0;
  uint64_t start_time = 0;
};

constexpr int kMaxPassed = 2;

void Answer(const PeerExaminer& examiner, const Question& question, UniqueFd reply_to,
            UniqueFd connection) {
  Reply reply;
  if (question.kind == kVerifyBroker && connection) {
    Result<uint64_t> start =
        examiner.verify_broker(PeerIdentity{question.pid, question.uid}, connection.get());
    reply = Reply{static_cast<uint8_t>(start ? 1 : 0), start ? *start : 0};
  } else if (question.kind == kSameProcess) {
    reply.ok = examiner.same_process(question.pid, question.start_time) ? 1 : 0;
  }
  (void)::send(reply_to.get(), &reply, sizeof reply, MSG_NOSIGNAL);
}

// The examiner's loop: each question is answered on a thread of its own, so a slow one holds
// up no other admission. Ends with the process when the helper closes its end.
[[noreturn]] void ServeQuestions(int control, const PeerExaminer& examiner) {
  for (;;) {
    Question question;
    iovec data{&question, sizeof question};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kMaxPassed)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    const ssize_t n = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);
    UniqueFd passed[kMaxPassed];
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t fds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < fds; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        UniqueFd owned(fd);
        if (count < kMaxPassed) passed[count++] = std::move(owned);
      }
    }
    if (n != static_cast<ssize_t>(sizeof question) || count == 0 ||
        (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
      continue;  // the descriptors close; a helper that waits on the first sees its end
    }
    try {
      std::thread(Answer, std::cref(examiner), question, std::move(passed[0]), std::move(passed[1]))
          .detach();
    } catch (const std::system_error&) {
      // No thread: the question's descriptors close with the unstarted task, and it is refused.
    }
  }
}

}  // namespace

PeerExaminer InProcessExaminer(std::string proc_root, std::string broker_path,
                               PeerConnectionFunc peer_connection) {
  PeerExaminer examiner;
  examiner.verify_broker = [proc_root, broker_path, peer_connection](const PeerIdentity& peer,
                                                                     int fd) -> Result<uint64_t> {
    Result<uint64_t> start = VerifyBrokerProcess(proc_root, broker_path, peer.pid, peer.uid);
    if (!start) return start;
    if (Status held = peer_connection(peer.pid, fd); !held) return held.error();
    // The connection's holder was looked up by its number: it must still be that process.
    if (Status same = VerifySameProcess(proc_root, peer.pid, *start); !same) return same.error();
    return start;
  };
  examiner.same_process = [proc_root](uint32_t pid, uint64_t start_time) {
    return VerifySameProcess(proc_root, pid, start_time);
  };
  return examiner;
}

Result<std::shared_ptr<ExaminerProcess>> ExaminerProcess::Start(std::string broker_path) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return Error::FromErrno("socketpair", errno);
  }
  UniqueFd mine(ends[0]);
  UniqueFd theirs(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Error::FromErrno("fork", errno);
  if (pid == 0) {
    mine.Reset();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    // The helper blocks its stop signals for its watcher thread; the examiner has none, so a
    // SIGTERM (a unit stopping every process of its group) ends it rather than being ignored.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the helper's but its log and this socket.
    const unsigned control = static_cast<unsigned>(theirs.get());
    if (control > 3) ::close_range(3, control - 1, 0);
    ::close_range(control + 1, ~0u, 0);
    if (KeepOnlyAdmissionCapabilities() != 0) ::_exit(125);
    const PeerExaminer examiner = InProcessExaminer(
        "/proc", broker_path,
        [](uint32_t peer, int fd) { return VerifyPeerConnection("/proc", peer, fd); });
    ServeQuestions(theirs.get(), examiner);
  }
  return std::make_shared<ExaminerProcess>(std::move(mine), pid);
}

ExaminerProcess::~ExaminerProcess() {
  control_.Reset();
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Result<ExaminerProcess::Answer> ExaminerProcess::Ask(uint8_t kind, uint32_t pid, uint32_t uid,
                                                     uint64_t start_time, int connection) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return Error::FromErrno("examiner question", errno);
  }
  UniqueFd reply(ends[0]);
  UniqueFd reply_to(ends[1]);
  Question question{kind, pid, uid, start_time};
  iovec data{&question, sizeof question};
  const int passed[kMaxPassed] = {reply_to.get(), connection};
  const int count = connection >= 0 ? 2 : 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kMaxPassed)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * count);
  std::memcpy(CMSG_DATA(c), passed, sizeof(int) * count);
  if (::sendmsg(control_.get(), &message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof question)) {
    return Error::FromErrno("ask the peer examiner", errno);
  }
  reply_to.Reset();
  pollfd ready{reply.get(), POLLIN, 0};
  int polled = 0;
  while ((polled = ::poll(&ready, 1, kAnswerLimitMillis)) < 0 && errno == EINTR) {
  }
  if (polled <= 0) return Error("peer examiner did not answer");
  Reply answer;
  if (::recv(reply.get(), &answer, sizeof answer, 0) != static_cast<ssize_t>(sizeof answer)) {
    return Error("peer examiner gave no answer");
  }
  return Answer{answer.ok == 1, answer.start_time};
}

PeerExaminer ExaminerProcess::Examiner() {
  std::shared_ptr<ExaminerProcess> self = shared_from_this();
  PeerExaminer examiner;
  examiner.verify_broker = [self](const PeerIdentity& peer, int fd) -> Result<uint64_t> {
    Result<Answer> answer = self->Ask(kVerifyBroker, peer.pid, peer.uid, 0, fd);
    if (!answer) return answer.error();
    if (!answer->ok) return Error("not the installed broker");
    return answer->start_time;
  };
  examiner.same_process = [self](uint32_t pid, uint64_t start_time) -> Status {
    Result<Answer> answer = self->Ask(kSameProcess, pid, 0, start_time, -1);
    if (!answer) return answer.error();
    if (!answer->ok) return Error("process changed during the check");
    return base::Ok();
  };
  return examiner;
}

}  // namespace lumitrove::elevation
