// The helper's own readings of outside bytes: a root worker's output as one answer frame, and
// the arguments a peer sends to disconnectProfiles and to a probe's cancel.

#include <cstddef>
#include <cstdint>
#include <string>

#include "helper/elevation/bridge.h"
#include "helper/elevation/dispatch.h"
#include "rpc/helper_wire.h"

namespace {

using lumitrove::base::Context;
using lumitrove::base::Result;
using lumitrove::rpc::RawJson;

class StatusOnly : public lumitrove::elevation::Manager {
 public:
  lumitrove::base::Status Close() override { return lumitrove::base::Ok(); }
  Result<RawJson> Connect(const Context&, const RawJson&) override { return Status(); }
  Result<RawJson> Disconnect(const Context&, const RawJson&) override { return Status(); }
  RawJson Status() override {
    return RawJson{R"({"stage":"connected","profileId":"p1","requestId":"r1"})"};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)lumitrove::rpc::DecodeSingleResponseFrame(bytes);

  StatusOnly manager;
  (void)lumitrove::elevation::Dispatch(Context::Background(), manager, "lumitrove/vpn",
                                       "disconnectProfiles", RawJson{bytes});

  lumitrove::elevation::Session session(1000, "/nonexistent", nullptr);
  lumitrove::rpc::Request cancel{1, "lumitrove/ping", "cancel", RawJson{bytes}};
  (void)lumitrove::elevation::PhysicalCall(session, Context::Background(), "/nonexistent", cancel);
  return 0;
}
