/*
 * Runs the service on loopback in the test's own namespace and talks to it with the real curl
 * program, then compares the answers and the request log with the script.
 */
#include "tests/fakeservice/fake_service.h"

#include <gtest/gtest.h>

namespace lumitrove::fakeservice {
namespace {

// curl against the service's first listener, with "{base}" in args standing for its address.
std::string Curl(const FakeService& service, std::string args) {
  std::string host = "service.lumitrove.test:" + std::to_string(service.ports().at(0));
  // Each round replaces one marker, 6 being the length of "{base}". The inserted address contains
  // no marker, so the loop ends.
  for (size_t at; (at = args.find("{base}")) != std::string::npos;) {
    args.replace(at, 6, "https://" + host);
  }
  // host already carries the port, which gives --resolve its NAME:PORT:ADDRESS form. curl thus
  // needs no DNS but still checks the certificate against the name.
  return rigs::MustRunShell("curl -sS --max-time 10 --cacert " + service.ca_path() + " --resolve " +
                            host + ":127.0.0.1 " + args);
}

TEST(FakeServiceTest, AnswersFromTheScriptAndLogsEveryRequest) {
  FakeService service(nullptr, {});
  // Two answers for one route: the first request gets the 200, the second the 503, and the third
  // the 503 again.
  service.SetRoutes({{"GET /update/linux.json",
                      {{{"status", 200}, {"json", {{"versionCode", 63}}}},
                       {{"status", 503}, {"body", "later"}}}}});

  const std::string feed = "{base}/update/linux.json";
  EXPECT_EQ(Curl(service, feed), R"({"versionCode": 63})");
  EXPECT_EQ(Curl(service, "-w ' %{http_code}' " + feed), "later 503");
  EXPECT_EQ(Curl(service, "-w ' %{http_code}' " + feed), "later 503");

  // Presence is accepted with the report's own sequence unless a test scripts otherwise.
  EXPECT_EQ(Curl(service,
                 "-H 'Authorization: Bearer t' -d '{\"sequence\":7}' "
                 "{base}/api/awg2/presence"),
            R"({"success": true, "accepted": true, "latest_sequence": 7})");

  auto requests = service.Requests();
  // Stops the test before index 3 is read if the log is shorter: three GETs, then the presence
  // call.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3]["method"], "POST");
  EXPECT_EQ(requests[3]["path"], "/api/awg2/presence");
  EXPECT_EQ(requests[3]["headers"]["Authorization"], "Bearer t");
  EXPECT_EQ(requests[3]["body"], R"({"sequence":7})");
}

}  // namespace
}  // namespace lumitrove::fakeservice
