/*
 * Drives a Python server through files in one temporary directory: certificates and a script of
 * routes go in, and a ready file and two logs with one JSON value per line come out. The
 * constructor must finish before ports() is of use, while SetRoutes may be called again at any
 * time to swap the script. Problems are recorded as test failures rather than thrown, so a test
 * goes on unless it checks.
 */
#include "tests/fakeservice/fake_service.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumitrove::fakeservice {

FakeService::FakeService(const rigs::Netns* ns, Options options) {
  std::string make_ca = std::string(LUMITROVE_FAKESERVICE_DIR) + "/make-test-ca.sh";
  std::vector<std::string> ca_argv = {make_ca, dir_.path()};
  ca_argv.insert(ca_argv.end(), options.hosts.begin(), options.hosts.end());
  rigs::CommandResult ca = rigs::RunCommand(ca_argv);
  if (!ca.ok()) {
    ADD_FAILURE() << "cannot make the test CA: " << ca.output;
    // Leaves the object without a server and with ports() empty.
    return;
  }
  // Puts {"routes":{}} in place, so that script.json exists before the server starts.
  SetRoutes(nlohmann::json::object());

  std::vector<std::string> argv = {
      "python3",  std::string(LUMITROVE_FAKESERVICE_DIR) + "/fakeservice.py",
      "--cert",   dir_.File("server.pem"),
      "--key",    dir_.File("server.key"),
      "--script", dir_.File("script.json"),
      "--log",    dir_.File("requests.jsonl"),
      "--sent",   dir_.File("sent.jsonl"),
      "--ready",  dir_.File("ready"),
  };
  for (const auto& listen : options.listen) {
    argv.push_back("--listen");
    argv.push_back(listen);
  }
  server_ = ns ? ns->Spawn(argv) : rigs::Spawn(argv);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The ready file is the signal to go on. A server that exits early ends the wait at once instead
  // of using up the deadline.
  while (::access(dir_.File("ready").c_str(), F_OK) != 0) {
    if (!server_.Running() || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "fake service did not start: " << server_.Output();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream ready(dir_.File("ready"));
  for (unsigned port; ready >> port;) ports_.push_back(static_cast<uint16_t>(port));
}

void FakeService::SetRoutes(const nlohmann::json& routes) const {
  // Written aside and renamed, so the server never reads half a script.
  std::string temporary = dir_.File("script.json.new");
  {
    // The inner block closes the stream, which flushes the text to disk before the rename.
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"routes", routes}}.dump();
  }
  std::rename(temporary.c_str(), dir_.File("script.json").c_str());
}

namespace {

// A file that does not exist yet reads as no entries.
std::vector<nlohmann::json> ReadLines(const std::string& path) {
  std::vector<nlohmann::json> entries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

}  // namespace

std::vector<nlohmann::json> FakeService::Requests() const {
  return ReadLines(dir_.File("requests.jsonl"));
}

// Reads the whole log again on each round. A count of 0 returns at once, and the result may hold
// more than count entries, or fewer after a recorded failure.
std::vector<nlohmann::json> FakeService::BodiesSent(std::size_t count) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<nlohmann::json> sent = ReadLines(dir_.File("sent.jsonl"));
  while (sent.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sent = ReadLines(dir_.File("sent.jsonl"));
  }
  if (sent.size() < count) ADD_FAILURE() << "only " << sent.size() << " responses ended";
  return sent;
}

}  // namespace lumitrove::fakeservice
