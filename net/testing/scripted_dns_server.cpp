/*
 * Builds DNS messages through ldns or byte by byte, decodes them into plain structs, and runs a
 * server that replies as its handler says. One thread does all the serving: it polls, logs the
 * query, calls the handler, sleeps for the reply's delay and then sends, so a slow reply holds
 * back the queries behind it. The log is shared with the test's thread under a mutex, while the
 * sockets and port are set before the thread starts. Input that cannot be built is reported as a
 * test failure, and the helper then returns an empty message or leaves the record out.
 */
#include "net/testing/scripted_dns_server.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>

#include "base/stream_io.h"
#include "net/dialer.h"

namespace lumitrove::net::testing {
namespace {

using PacketPtr = std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)>;

// The result is null when the bytes do not parse, so callers test it before use. Otherwise it owns
// the packet and every record in it.
PacketPtr Parse(const DnsMessage& message) {
  ldns_pkt* raw = nullptr;
  if (ldns_wire2pkt(&raw, message.data(), message.size()) != LDNS_STATUS_OK) raw = nullptr;
  return PacketPtr(raw, ldns_pkt_free);
}

DnsMessage ToWire(const ldns_pkt* pkt) {
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  if (ldns_pkt2wire(&wire, pkt, &size) != LDNS_STATUS_OK) {
    ADD_FAILURE() << "cannot encode a DNS message";
    return {};
  }
  // ldns allocates the wire buffer with malloc, so it is copied out and then freed here.
  DnsMessage out(wire, wire + size);
  std::free(wire);
  return out;
}

// ldns hands out texts to be freed by the caller.
std::string Owned(char* text) {
  // A null text becomes an empty string, and free accepts null.
  std::string out(text ? text : "");
  std::free(text);
  return out;
}

// The caller owns the returned name until ldns_rr_set_owner hands it to a record, which frees it
// together with its packet.
ldns_rdf* NameOrFail(const std::string& name) {
  ldns_rdf* owner = nullptr;
  if (ldns_str2rdf_dname(&owner, name.c_str()) != LDNS_STATUS_OK) {
    ADD_FAILURE() << "bad DNS name " << name;
    return nullptr;
  }
  return owner;
}

// The packet takes over the record, so it is not freed here. A bad line is skipped and the records
// after it are still added.
void PushRecord(ldns_pkt* pkt, const std::string& line) {
  ldns_rr* rr = nullptr;
  if (ldns_rr_new_frm_str(&rr, line.c_str(), 0, nullptr, nullptr) != LDNS_STATUS_OK) {
    ADD_FAILURE() << "bad DNS record " << line;
    return;
  }
  ldns_pkt_push_rr(pkt, LDNS_SECTION_ANSWER, rr);
}

std::string RecordText(const ldns_rr* rr) {
  std::string out = Owned(ldns_rr2str(rr));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

}  // namespace

DnsMessage MakeQuery(const QueryShape& shape) {
  PacketPtr pkt(ldns_pkt_new(), ldns_pkt_free);
  ldns_pkt_set_id(pkt.get(), shape.id);
  ldns_pkt_set_rd(pkt.get(), true);
  ldns_pkt_set_qr(pkt.get(), shape.response);
  // With questions at 0 the result is a bare 12-byte header; with 2 the same question appears
  // twice.
  for (int i = 0; i < shape.questions; ++i) {
    ldns_rdf* owner = NameOrFail(shape.name);
    if (owner == nullptr) return {};
    ldns_rr* q = ldns_rr_new();
    ldns_rr_set_owner(q, owner);
    ldns_rr_set_type(q, static_cast<ldns_rr_type>(shape.type));
    ldns_rr_set_class(q, static_cast<ldns_rr_class>(shape.klass));
    // A question has no TTL or data on the wire, and this flag marks the record as one.
    ldns_rr_set_question(q, true);
    ldns_pkt_push_rr(pkt.get(), LDNS_SECTION_QUESTION, q);
  }
  return ToWire(pkt.get());
}

std::optional<DnsQuestion> ReadQuestion(const DnsMessage& query) {
  PacketPtr pkt = Parse(query);
  if (!pkt || ldns_rr_list_rr_count(ldns_pkt_question(pkt.get())) == 0) return std::nullopt;
  const ldns_rr* q = ldns_rr_list_rr(ldns_pkt_question(pkt.get()), 0);
  return DnsQuestion{ldns_pkt_id(pkt.get()), Owned(ldns_rdf2str(ldns_rr_owner(q))),
                     static_cast<std::uint16_t>(ldns_rr_get_type(q))};
}

DnsMessage MakeAnswer(const DnsMessage& query, const AnswerShape& shape) {
  PacketPtr in = Parse(query);
  if (!in) {
    ADD_FAILURE() << "cannot answer an unparsable query";
    return {};
  }
  PacketPtr out(ldns_pkt_new(), ldns_pkt_free);
  // The sum is cut to 16 bits, so ID 0xffff with a delta of 1 becomes 0.
  ldns_pkt_set_id(out.get(), static_cast<std::uint16_t>(ldns_pkt_id(in.get()) + shape.id_delta));
  ldns_pkt_set_qr(out.get(), shape.response);
  ldns_pkt_set_rd(out.get(), ldns_pkt_rd(in.get()));
  ldns_pkt_set_ra(out.get(), true);
  ldns_pkt_set_tc(out.get(), shape.truncated);
  ldns_pkt_set_rcode(out.get(), static_cast<std::uint8_t>(shape.rcode));
  const ldns_rr_list* questions = ldns_pkt_question(in.get());
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(questions); ++i) {
    // The question still belongs to the parsed query, which frees it at the end, so the answer
    // gets a clone of its own.
    ldns_rr* q = ldns_rr_clone(ldns_rr_list_rr(questions, i));
    if (!shape.name_override.empty()) {
      if (ldns_rdf* owner = NameOrFail(shape.name_override)) {
        // Setting an owner does not free the old one, hence the explicit free. The new name is
        // parsed first, so a bad override leaves the original owner in place.
        ldns_rdf_deep_free(ldns_rr_owner(q));
        ldns_rr_set_owner(q, owner);
      }
    }
    ldns_pkt_push_rr(out.get(), LDNS_SECTION_QUESTION, q);
  }
  for (const std::string& line : shape.records) PushRecord(out.get(), line);
  if (!shape.addresses.empty()) {
    std::string name = shape.name_override;
    if (name.empty()) {
      auto question = ReadQuestion(query);
      if (!question) {
        ADD_FAILURE() << "addresses asked for a query without a question";
        return {};
      }
      name = question->name;
    }
    for (const ip::IpAddress& address : shape.addresses) {
      PushRecord(out.get(),
                 name + " 60 IN " + (address.is_v4() ? "A " : "AAAA ") + address.ToString());
    }
  }
  return ToWire(out.get());
}

// The data length of 29 is 13 for the algorithm name, 6 for the time, and 2 each for fudge, MAC
// size, original ID, error and other length. Changing one of these fields means changing that
// number too.
DnsMessage TsigRecord(std::uint16_t original_id) {
  const auto id_high = static_cast<std::uint8_t>(original_id >> 8);
  const auto id_low = static_cast<std::uint8_t>(original_id);
  // clang-format off
  return {
      0,                                                   // owner: the root
      0, 250, 0, 255, 0, 0, 0, 0,                          // TSIG, class ANY, TTL 0
      0, 29,                                               // data length
      11, 'h', 'm', 'a', 'c', '-', 's', 'h', 'a', '2', '5', '6', 0,  // algorithm
      0, 0, 0x65, 0, 0, 0,                                 // time signed
      0x01, 0x2c,                                          // fudge
      0, 0,                                                // MAC size, no MAC
      id_high, id_low,                                     // original ID
      0, 0, 0, 0,                                          // error, other length
  };
  // clang-format on
}

// Owner root, type 41, then the class field, which in OPT carries the payload size: 0x04d0 is
// 1232. The TTL and data length are zero.
DnsMessage OptRecord() { return {0, 0, 41, 0x04, 0xd0, 0, 0, 0, 0, 0, 0}; }

DnsMessage AppendRecords(DnsMessage message, DnsSection section,
                         const std::vector<DnsMessage>& records, int missing) {
  const std::size_t at = static_cast<std::size_t>(section);
  if (message.size() < 12) {
    ADD_FAILURE() << "records appended to a message without a header";
    return message;
  }
  // The count is big-endian. A section with 0 records, given one record and missing 2, announces 3
  // while holding 1.
  const int count =
      (message[at] << 8 | message[at + 1]) + static_cast<int>(records.size()) + missing;
  message[at] = static_cast<std::uint8_t>(count >> 8);
  message[at + 1] = static_cast<std::uint8_t>(count);
  for (const DnsMessage& record : records)
    message.insert(message.end(), record.begin(), record.end());
  return message;
}

DecodedDns DecodeDns(const DnsMessage& message) {
  DecodedDns d;
  PacketPtr pkt = Parse(message);
  // The defaults stay as they are, so rcode -1 tells an unparsable message from every decoded one.
  if (!pkt) return d;
  d.id = ldns_pkt_id(pkt.get());
  d.rcode = ldns_pkt_get_rcode(pkt.get());
  d.qr = ldns_pkt_qr(pkt.get());
  d.ra = ldns_pkt_ra(pkt.get());
  d.rd = ldns_pkt_rd(pkt.get());
  d.aa = ldns_pkt_aa(pkt.get());
  d.tc = ldns_pkt_tc(pkt.get());
  const ldns_rr_list* questions = ldns_pkt_question(pkt.get());
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(questions); ++i) {
    const ldns_rr* q = ldns_rr_list_rr(questions, i);
    d.questions.push_back(Owned(ldns_rdf2str(ldns_rr_owner(q))) + " " +
                          Owned(ldns_rr_type2str(ldns_rr_get_type(q))));
  }
  const ldns_rr_list* answers = ldns_pkt_answer(pkt.get());
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i) {
    d.answers.push_back(RecordText(ldns_rr_list_rr(answers, i)));
  }
  d.authority = ldns_rr_list_rr_count(ldns_pkt_authority(pkt.get()));
  d.additional = ldns_rr_list_rr_count(ldns_pkt_additional(pkt.get()));
  return d;
}

// With port 0 the TCP bind picks the port, getsockname writes it back into addr, and the UDP bind
// then reuses that addr. The thread starts last because Serve reads both sockets.
ScriptedDnsServer::ScriptedDnsServer(Handler handler, ip::IpAddress address, std::uint16_t port)
    : handler_(std::move(handler)), address_(address) {
  sockaddr_storage addr{};
  socklen_t len = address.ToSockaddr(port, &addr);
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  tcp_.Reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(tcp_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(::listen(tcp_.get(), 16), 0);
  ::getsockname(tcp_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(address.is_v4() ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  // The same port for UDP; taken by someone else's datagram socket, the test fails here.
  udp_.Reset(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(udp_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
  thread_ = std::thread([this] { Serve(); });
}

// The signal wakes the poll. A reply already under way is finished first, its delay included, so
// destruction can take that long.
ScriptedDnsServer::~ScriptedDnsServer() {
  stop_.Signal();
  thread_.join();
}

DnsDial ScriptedDnsServer::Dialer() const {
  // Address and port are captured by value, so the dial function does not depend on the server
  // object's lifetime.
  return [address = address_, port = port_](const base::Context& ctx, std::string_view network) {
    return Dial(ctx, network, address, port, DialOptions{});
  };
}

std::vector<std::string> ScriptedDnsServer::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

ScriptedDnsServer::Reply ScriptedDnsServer::Answer(const DnsMessage& query, bool tcp) {
  const DecodedDns q = DecodeDns(query);
  {
    // The lock covers only the log entry, so Log can be called while the handler runs or the delay
    // passes, and it already shows this query.
    std::lock_guard lock(mu_);
    log_.push_back(std::string(tcp ? "tcp " : "udp ") +
                   (q.questions.empty() ? "?" : q.questions[0]));
  }
  Reply reply = handler_(query, tcp);
  std::this_thread::sleep_for(reply.delay);
  return reply;
}

void ScriptedDnsServer::Serve() {
  for (;;) {
    pollfd fds[3] = {{stop_.get(), POLLIN, 0}, {udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}};
    // There is no timeout; a poll that fails, for example when a signal interrupts it, is simply
    // repeated.
    if (::poll(fds, 3, -1) < 0) continue;
    // Stop is checked before the sockets, so queries still waiting are dropped.
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      DnsMessage buffer(65535);
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      ssize_t n = ::recvfrom(udp_.get(), buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n > 0) {
        buffer.resize(static_cast<std::size_t>(n));
        // An empty list sends nothing, which the client sees as a server that stays silent.
        for (const DnsMessage& m : Answer(buffer, false).messages) {
          ::sendto(udp_.get(), m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
        }
      }
    }
    if (fds[2].revents & POLLIN) {
      base::UniqueFd conn(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn) ServeTcp(std::move(conn));
    }
  }
}

// Serves one query per connection and closes it on return. A reply without messages therefore
// closes the connection unanswered.
void ScriptedDnsServer::ServeTcp(base::UniqueFd conn) {
  const base::Context background;
  std::uint8_t prefix[2];
  if (!base::ReadExactly(conn.get(), prefix, 2, background)) return;
  // Over TCP a two-byte big-endian length precedes each message: 0x01 0x2c announces 300 bytes.
  DnsMessage query(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
  if (!base::ReadExactly(conn.get(), query.data(), query.size(), background)) return;
  const Reply reply = Answer(query, true);
  for (const DnsMessage& m : reply.messages) {
    // 11 is one byte short of a DNS header. No more than the announced length is sent, so the
    // framing itself stays consistent for messages of 11 bytes or more.
    const std::size_t length = reply.tcp_short_length ? 11 : m.size();
    const std::uint8_t head[2] = {static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length)};
    if (!base::WriteAll(conn.get(), head, background)) return;
    if (!base::WriteAll(conn.get(), std::span(m.data(), std::min(length, m.size())), background)) {
      return;
    }
  }
}

std::function<base::Result<base::UniqueFd>(const base::Context& ctx, std::string_view network,
                                           const ip::IpAddress& address, std::uint16_t port)>
LoopbackDial(std::vector<std::pair<ip::IpAddress, std::uint16_t>> ports) {
  return [ports = std::move(ports)](const base::Context& ctx, std::string_view network,
                                    const ip::IpAddress& address,
                                    std::uint16_t) -> base::Result<base::UniqueFd> {
    // The first entry for an address wins when it is listed twice.
    for (const auto& [server, port] : ports) {
      if (server == address) {
        return Dial(ctx, network, ip::IpAddress::V4({127, 0, 0, 1}), port, DialOptions{});
      }
    }
    return base::Error("dial: no route to " + address.ToString());
  };
}

}  // namespace lumitrove::net::testing
