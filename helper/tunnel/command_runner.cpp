/*
 * Runs one program as a child process and reduces the outcome to a Status. RunCommand() fills in
 * the child options, waits for the result and tells apart a run that failed as such, a success and
 * a bad exit; both failures get their text from CommandError(). Output is reported only on
 * failure.
 */
#include "helper/tunnel/command_runner.h"

#include <cstring>

#include "base/child_process.h"
#include "base/text.h"

namespace lumitrove::tunnel {

using base::Error;
using base::Status;

namespace {

constexpr std::size_t kOutputShown = 512;
// Output past this is not kept; only the first 512 bytes of it are ever shown.
constexpr std::size_t kOutputKept = 64 * 1024;

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The space is added even without arguments, so a bare "ip" reads "ip : exit status 1: ".
  std::string line = program + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  return line;
}

std::string WaitCause(const base::ChildExit& exit) {
  if (exit.Exited()) return "exit status " + std::to_string(exit.ExitCode());
  if (exit.Signaled()) {
    return "signal: " + base::AsciiLower(::strsignal(exit.TermSignal()));
  }
  return "wait status " + std::to_string(exit.wait_status);
}

Error CommandError(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cause, std::string_view output) {
  std::string shown(base::TrimAscii(output));
  // Cutting after the trim keeps leading blanks from using up the 512 bytes.
  if (shown.size() > kOutputShown) shown.resize(kOutputShown);
  return Error(CommandLine(program, args) + ": " + cause + ": " + shown);
}

}  // namespace

Status RunCommand(const base::Context& parent, std::string_view input, const std::string& program,
                  const std::vector<std::string>& args) {
  std::string output;
  base::ChildOptions options;
  options.argv.push_back(program);
  // Arguments stay separate argv entries; the joined line serves only the error text.
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.search_path = true;
  options.input = std::string(input);
  options.out = base::KeepFirst(&output, kOutputKept);
  options.err_to_out = true;
  // The limit is derived from the caller's context, so whichever ends first stops the program.
  base::Result<base::ChildExit> exit =
      base::RunChild(parent.WithTimeout(kCommandTimeLimit), std::move(options));
  if (!exit) return CommandError(program, args, exit.error().text(), output);
  if (exit->Succeeded()) return base::Ok();
  return CommandError(program, args, WaitCause(*exit), output);
}

}  // namespace lumitrove::tunnel
