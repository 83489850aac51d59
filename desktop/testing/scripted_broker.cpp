// Stands in for the broker in the bridge's tests: reads request frames on standard input and
// does what each request's args say.
//   args {"rawHex": "<hex>"}  writes those bytes, no frame around them
//   args {"padTo": N}         answers {"id", "result": "xx..."} as a body of exactly N bytes
//   args {"numbers": N}       writes N largest frames {"id": 0, "result": [0,0,...]}, then
//                             answers
//   args {"exit": N}          exits at once with code N
//   args {"closeOutput": 1}   closes standard output and goes on reading
//   args {"hold": 1}          answers only when a later request says release
//   args {"release": 1}       answers every held request with the result "late", then itself
//   any other object          is the reply itself, with the request's id set
//   anything else             {"id": id, "result": <the request>}, or {"bytes": <its size>}
//                             as the result when the request would not fit in a reply
// Environment: SCRIPTED_BROKER_REPLIES names a file of lines {"channel", "method", "reply"}: a
// request on that channel and method gets that reply with its id, whatever its args say (the
// calls of a real application, whose args the test does not choose); a line that adds
// {"after": "<method>"} holds only once a request for that method has come, and of the lines
// that hold, the one whose method came last answers (a status that follows connect and
// disconnect);
// SCRIPTED_BROKER_LOG appends each request body as a line; SCRIPTED_BROKER_PID
// gets the process id; SCRIPTED_BROKER_IGNORE_EOF=1 keeps running after the end of input;
// SCRIPTED_BROKER_EOF gets a line "0" when the end of input is read and, while the broker keeps
// running after it, a line every 100 ms with the milliseconds since then.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rpc/frame.h"

namespace {

// A frame body of exactly kMaxFrameBody bytes: a result of zeros, spaces to fill.
std::string NumbersBody() {
  std::string body = R"({"id":0,"result":[0)";
  const std::string end = "]}";
  while (body.size() + 2 + end.size() <= lumitrove::rpc::kMaxFrameBody) body += ",0";
  body.append(lumitrove::rpc::kMaxFrameBody - body.size() - end.size(), ' ');
  return body + end;
}

// Records the end of input, and for as long as the process lingers, how long ago that was.
void RecordEndOfInput(const char* path, bool linger) {
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - since)
                  .count();
    if (path != nullptr) std::ofstream(path, std::ios::app) << ms << std::endl;
    if (!linger) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

struct ScriptedReply {
  // The method whose request makes this reply hold; empty: from the start.
  std::string after;
  nlohmann::json reply;
};

// The replies SCRIPTED_BROKER_REPLIES sets, by "channel method".
std::map<std::string, std::vector<ScriptedReply>> ScriptedReplies() {
  std::map<std::string, std::vector<ScriptedReply>> replies;
  const char* path = std::getenv("SCRIPTED_BROKER_REPLIES");
  if (path == nullptr) return replies;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    replies[entry.value("channel", "") + " " + entry.value("method", "")].push_back(
        {entry.value("after", ""), entry["reply"]});
  }
  return replies;
}

// Of `options`, the reply whose method came last by `seen` (the number of the request that
// last asked for each method), or null when none holds yet.
const nlohmann::json* Holding(const std::vector<ScriptedReply>& options,
                              const std::map<std::string, long>& seen) {
  const nlohmann::json* holding = nullptr;
  long latest = -1;
  for (const ScriptedReply& option : options) {
    long when = 0;
    if (!option.after.empty()) {
      auto it = seen.find(option.after);
      if (it == seen.end()) continue;
      when = it->second;
    }
    if (when >= latest) {
      latest = when;
      holding = &option.reply;
    }
  }
  return holding;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const char* log = std::getenv("SCRIPTED_BROKER_LOG");
  if (const char* pid_file = std::getenv("SCRIPTED_BROKER_PID")) {
    std::ofstream(pid_file) << ::getpid();
  }
  const char* ignore_eof = std::getenv("SCRIPTED_BROKER_IGNORE_EOF");
  lumitrove::base::Context background;
  const std::map<std::string, std::vector<ScriptedReply>> scripted = ScriptedReplies();
  std::map<std::string, long> seen;
  long requests = 0;
  std::vector<nlohmann::json> held;
  for (;;) {
    auto body = lumitrove::rpc::ReadFrameBody(STDIN_FILENO, background);
    if (!body) {
      if (!body.error().Is(lumitrove::base::Error::Kind::kEndOfStream)) return 4;
      break;
    }
    if (log != nullptr) std::ofstream(log, std::ios::app) << *body << "\n";
    auto request = nlohmann::json::parse(*body, nullptr, false);
    if (!request.is_object()) return 3;
    const nlohmann::json& args = request["args"];
    nlohmann::json reply;
    seen[request.value("method", "")] = ++requests;
    const auto replied =
        scripted.find(request.value("channel", "") + " " + request.value("method", ""));
    const nlohmann::json* holding =
        replied != scripted.end() ? Holding(replied->second, seen) : nullptr;
    if (holding != nullptr) {
      reply = *holding;
      reply["id"] = request["id"];
      (void)lumitrove::rpc::WriteFrameBody(STDOUT_FILENO, reply.dump(), background);
      continue;
    }
    if (args.is_object() && args.contains("rawHex")) {
      std::string hex = args["rawHex"].get<std::string>();
      std::string raw;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      (void)lumitrove::rpc::WriteAll(STDOUT_FILENO, raw, background);
      continue;
    }
    if (args.is_object() && args.contains("padTo")) {
      nlohmann::json padded = {{"id", request["id"]}, {"result", ""}};
      size_t size = args["padTo"].get<size_t>();
      padded["result"] = std::string(size - padded.dump().size(), 'x');
      (void)lumitrove::rpc::WriteFrameBody(STDOUT_FILENO, padded.dump(), background);
      continue;
    }
    if (args.is_object() && args.contains("numbers")) {
      const std::string body = NumbersBody();
      for (int i = 0; i < args["numbers"].get<int>(); ++i) {
        (void)lumitrove::rpc::WriteFrameBody(STDOUT_FILENO, body, background);
      }
      nlohmann::json sent = {{"id", request["id"]}, {"result", "sent"}};
      (void)lumitrove::rpc::WriteFrameBody(STDOUT_FILENO, sent.dump(), background);
      continue;
    }
    if (args.is_object() && args.contains("hold")) {
      held.push_back(request["id"]);
      continue;
    }
    if (args.is_object() && args.contains("release")) {
      for (const auto& id : held) {
        nlohmann::json late = {{"id", id}, {"result", "late"}};
        (void)lumitrove::rpc::WriteFrameBody(STDOUT_FILENO, late.dump(), background);
      }
      held.clear();
    }
    if (args.is_object() && args.contains("exit")) return args["exit"].get<int>();
    if (args.is_object() && args.contains("closeOutput")) {
      ::close(STDOUT_FILENO);
      continue;
    }
    if (args.is_object()) {
      reply = args;
      reply["id"] = request["id"];
    } else {
      reply = {{"id", request["id"]}, {"result", request}};
      if (reply.dump().size() > lumitrove::rpc::kMaxFrameBody) {
        reply["result"] = {{"bytes", body->size()}};
      }
    }
    (void)lumitrove::rpc::WriteFrameBody(STDOUT_FILENO, reply.dump(), background);
  }
  RecordEndOfInput(std::getenv("SCRIPTED_BROKER_EOF"),
                   ignore_eof != nullptr && std::string(ignore_eof) == "1");
  return 0;
}
