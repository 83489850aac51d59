/*
 * Starts the real broker binary through a shell with files as its standard input and output, then
 * checks the exit code and the bytes it wrote. Each test first writes a request frame to a file,
 * runs the worker as another user or inside a network namespace, and reads the reply from the
 * output file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"
#include "net/testing/physical_rig.h"
#include "rpc/frame.h"
#include "rpc/records.h"

namespace lumitrove::worker {
namespace {

// The installed program's root worker mode, run as the helper runs it: one frame in on standard
// input, one frame out on standard output.
class PhysicalWorkerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { LUMITROVE_REQUIRE_RIG(); }

  // Runs `prefix broker --physical-worker` with the request file on standard input.
  int Run(const std::string& prefix, const std::string& input) {
    // The shell opens both files before the prefix command takes effect. A run as another user can
    // thus still read the request file of mode 0600, and the output file exists, emptied, even
    // when the worker writes nothing.
    return rigs::RunShell(prefix + " " + LUMITROVE_BROKER_BINARY + " --physical-worker < " + input +
                          " > " + dir_.File("out"))
        .exit_code;
  }

  std::string RequestFile(const rpc::Request& request) {
    const std::string path = dir_.File("in");
    // Truncating matters because the path is the same for each request of a test; leftovers of a
    // longer frame would follow the new one.
    base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(rpc::WriteFrame(fd.get(), request, {}));
    return path;
  }

  std::string Output() const { return rigs::RunShell("cat " + dir_.File("out")).output; }

  rigs::TempDir dir_;
};

// The first request is well formed, so only the dropped root rights can explain its exit code. The
// second run keeps them and fails because /dev/null ends at once.
TEST_F(PhysicalWorkerProcessTest, NonRootAndEmptyInputExitTwoWithoutReply) {
  const std::string request = RequestFile(
      {.id = 1, .channel = "lumitrove/ping", .method = "cancel", .args = {R"({"requestId":"r"})"}});
  EXPECT_EQ(Run("setpriv --reuid=65534 --regid=65534 --clear-groups", request), 2);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Run("", "/dev/null"), 2);
  EXPECT_EQ(Output(), "");
}

TEST_F(PhysicalWorkerProcessTest, ProbeOfAnotherNetworkIsAnsweredWithItsRecord) {
  net::testing::PhysicalRig rig;
  const std::string request = RequestFile(
      {.id = 42,
       .channel = "lumitrove/ping",
       .method = "probeLocations",
       .args = {R"({"requestId":"r","networkIdentity":"linux-000000000000000000000000",)"
                R"("networkTransport":"ethernet","profiles":[{"host":"10.77.0.2"}]})"}});
  // Exit code 0 although the probe is refused: the refusal is a reply, and the reply was written.
  ASSERT_EQ(Run("ip netns exec " + rig.client().name(), request), 0);
  base::UniqueFd out(open(dir_.File("out").c_str(), O_RDONLY | O_CLOEXEC));
  rpc::Response response;
  ASSERT_TRUE(rpc::ReadFrame(out.get(), response, {}));
  EXPECT_EQ(response.id, 42u);
  ASSERT_TRUE(response.error);
  EXPECT_EQ(response.error->code, "network_changed");
  EXPECT_EQ(response.error->message, "Сеть изменилась. Повторите проверку.");
  char byte;
  // A read of 0 bytes means end of file, right after the one frame.
  EXPECT_EQ(::read(out.get(), &byte, 1), 0) << "nothing follows the reply frame";
}

}  // namespace
}  // namespace lumitrove::worker
