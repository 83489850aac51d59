#pragma once

// A child program started and supervised under a Context: its own process group, standard
// input and output as the caller asks and nothing else inherited (every descriptor is
// close-on-exec), waited for through a pidfd, and never left behind as a zombie.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::base {

// Receives a child's output piece by piece while it runs. An error refuses the piece: the
// child's group is killed and the wait ends with that error.
using OutputSink = std::function<Status(std::string_view piece)>;

// Keeps the first `limit` bytes in *into and reads past the rest, so that a child with more to
// say never blocks on a full pipe.
OutputSink KeepFirst(std::string* into, std::size_t limit);

struct ChildOptions {
  // argv[0] names the program: executed as given, or, with search_path and no "/" in the name,
  // looked up on PATH the way a shell would.
  std::vector<std::string> argv;
  bool search_path = false;
  // Standard input: this text followed by its end when not empty; otherwise a pipe whose write
  // end the parent holds when hold_input is set (see CloseInput); otherwise /dev/null.
  std::string input;
  bool hold_input = false;
  // Standard output and error; an empty sink sends the stream to /dev/null. With err_to_out
  // standard error shares standard output's pipe, so both arrive in order through `out`.
  OutputSink out;
  OutputSink err;
  bool err_to_out = false;
  // Sent by the kernel to the child when the thread that started it ends; 0: none.
  int death_signal = 0;
  // Once the child has ended, whatever it left running in its group is killed as well.
  bool kill_group_at_exit = false;
  // False for a child that runs as another user (pkexec): it is never signalled. A wait whose
  // context ends leaves it running, and an owner that goes away hands it to a reaper.
  bool killable = true;
};

// How an ended child ended.
struct ChildExit {
  int wait_status = 0;  // as waitpid reports it
  bool killed = false;  // the group was killed because the wait's context ended

  bool Exited() const;
  int ExitCode() const;  // meaningful when Exited()
  bool Signaled() const;
  int TermSignal() const;  // meaningful when Signaled()
  // Exited with status 0 of its own accord.
  bool Succeeded() const;
};

class ChildProcess {
 public:
  // Returns once the child runs the program. A program that cannot be executed fails with
  // "start: <cause>", its errno kept (ENOENT: not found).
  static Result<ChildProcess> Start(ChildOptions options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed with its group and reaped; one that may not be killed, or
  // does not end within 3 seconds of the kill, is reaped by a thread of its own whenever it ends.
  ~ChildProcess();

  // Feeds the input and hands the output to the sinks until the child has ended, then passes on
  // what is left in the pipes (without waiting for a descendant that still holds them) and reaps
  // it. When ctx ends first, a killable child's group is killed and its exit returned with
  // `killed` set; an unkillable child is left running and ctx.Err() is returned, and Wait may be
  // called again. A refused piece of output ends the wait with the sink's error.
  Result<ChildExit> Wait(const Context& ctx);

  // SIGKILL to the child's whole group; nothing for an unkillable or already reaped child.
  void KillGroup();
  // Closes the parent's end of a held standard input; the child then reads its end.
  void CloseInput();
  pid_t pid() const;

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Start and Wait in one.
Result<ChildExit> RunChild(const Context& ctx, ChildOptions options);

}  // namespace lumitrove::base
