#include "broker/keyring.h"

#include <signal.h>
#include <unistd.h>

#include "base/child_process.h"
#include "base/text.h"
#include "broker/state_cipher.h"

namespace lumitrove::broker {
namespace {

using base::Error;

constexpr char kProgram[] = "secret-tool";
constexpr char kService[] = "net.lumitrove";
constexpr char kLabel[] = "Lumitrove user state key";
// Far more than a key or a complaint; the rest is not kept.
constexpr size_t kOutputKept = 64 * 1024;

Error Unavailable() { return Error("secret service unavailable"); }

std::optional<std::string> DecodeHexKey(std::string_view text) {
  if (text.size() != 2 * kStateKeyBytes) return std::nullopt;
  return base::HexDecode(text);
}

// secret-tool (found on PATH) with args and input; its output into *out and its error output
// into *err, each discarded when null.
base::Result<base::ChildExit> RunSecretTool(const base::Context& ctx, std::vector<std::string> args,
                                            std::string input, std::string* out, std::string* err) {
  base::ChildOptions options;
  options.argv = {kProgram};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.search_path = true;
  // A broker that dies (killed, crashed) takes its secret service runs with it.
  options.death_signal = SIGKILL;
  options.input = std::move(input);
  if (out != nullptr) options.out = base::KeepFirst(out, kOutputKept);
  if (err != nullptr) options.err = base::KeepFirst(err, kOutputKept);
  return base::RunChild(ctx, std::move(options));
}

}  // namespace

std::optional<std::string> DecodeLookupOutput(const std::string& output) {
  return DecodeHexKey(base::TrimAscii(output));
}

Keyring SecretToolKeyring(std::string uid, base::Context ctx, std::chrono::milliseconds run_limit) {
  Keyring keyring;
  keyring.load = [uid, ctx, run_limit]() -> base::Result<std::optional<std::string>> {
    std::string out, err;
    auto run = RunSecretTool(ctx.WithTimeout(run_limit),
                             {"lookup", "service", kService, "account", uid}, "", &out, &err);
    if (!run) return Unavailable();
    if (run->Succeeded()) {
      auto key = DecodeLookupOutput(out);
      if (!key) return Error("invalid stored state key");
      return key;
    }
    // secret-tool says "nothing found" only this way; anything on stderr is a real failure.
    if (!run->killed && run->Exited() && run->ExitCode() == 1 && err.empty()) {
      return std::optional<std::string>();
    }
    return Unavailable();
  };
  keyring.store = [uid, ctx, run_limit](const std::string& key) -> base::Status {
    if (key.size() != kStateKeyBytes) return Error("invalid state key");
    auto run = RunSecretTool(
        ctx.WithTimeout(run_limit),
        {"store", std::string("--label=") + kLabel, "service", kService, "account", uid},
        base::HexEncode(key), nullptr, nullptr);
    if (!run || !run->Succeeded()) return Unavailable();
    return base::Ok();
  };
  return keyring;
}

Keyring SystemKeyring(base::Context ctx, std::chrono::milliseconds run_limit) {
  return SecretToolKeyring(std::to_string(::getuid()), std::move(ctx), run_limit);
}

}  // namespace lumitrove::broker
