/*
 * Builds and decodes DNS messages with ldns and runs a loopback server whose replies come from a
 * test's handler. MakeQuery and MakeAnswer assemble a packet and hand it to ToWire; Decode goes
 * the other way, into plain strings and flags. The server's single thread polls UDP and TCP, logs
 * the decoded question, calls the handler and sends what it returns. LoopbackDial leads code under
 * test to such servers by mapping server addresses to local ports.
 */
#include "site-routing/dns_test_util.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "internal/network/dialer.h"

namespace lumitrove::siterouting::testing_dns {
namespace {

// Takes over pkt and frees it once it is serialised, so callers must not touch it afterwards. ldns
// allocates the wire buffer with malloc, hence the copy and the free.
DnsMessage ToWire(ldns_pkt* pkt) {
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  if (ldns_pkt2wire(&wire, pkt, &size) != LDNS_STATUS_OK) throw std::runtime_error("pkt2wire");
  DnsMessage out(wire, wire + size);
  std::free(wire);
  ldns_pkt_free(pkt);
  return out;
}

// ldns separates the fields with tabs and ends the record with a newline. Both are normalised, so
// a test can compare with a plain line using single spaces, as in "x.net. 300 IN A" and the data.
std::string RrText(const ldns_rr* rr) {
  char* text = ldns_rr2str(rr);
  std::string out(text);
  std::free(text);
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  for (char& c : out) {
    if (c == '\t') c = ' ';
  }
  return out;
}

std::string TypeName(std::uint16_t type) {
  char* text = ldns_rr_type2str(static_cast<ldns_rr_type>(type));
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

DnsMessage MakeQuery(const QuerySpec& shape) {
  ldns_pkt* pkt = ldns_pkt_new();
  ldns_pkt_set_id(pkt, shape.id);
  ldns_pkt_set_rd(pkt, true);
  ldns_pkt_set_qr(pkt, shape.response);
  // A count of 0 leaves the question section empty and 2 repeats the question, which gives tests
  // malformed queries. Each pushed record belongs to the packet and is freed with it.
  for (int i = 0; i < shape.questions; ++i) {
    ldns_rr* q = ldns_rr_new();
    ldns_rdf* owner = nullptr;
    if (ldns_str2rdf_dname(&owner, shape.name.c_str()) != LDNS_STATUS_OK) {
      throw std::runtime_error("bad name " + shape.name);
    }
    ldns_rr_set_owner(q, owner);
    ldns_rr_set_type(q, static_cast<ldns_rr_type>(shape.type));
    ldns_rr_set_class(q, static_cast<ldns_rr_class>(shape.klass));
    ldns_rr_set_question(q, true);
    ldns_pkt_push_rr(pkt, LDNS_SECTION_QUESTION, q);
  }
  return ToWire(pkt);
}

DnsMessage MakeAnswer(const DnsMessage& query, const AnswerSpec& shape) {
  ldns_pkt* in = nullptr;
  if (ldns_wire2pkt(&in, query.data(), query.size()) != LDNS_STATUS_OK) {
    throw std::runtime_error("unparsable query");
  }
  ldns_pkt* out = ldns_pkt_new();
  // The cast wraps the sum to 16 bits: id 0xFFFF with a delta of 1 becomes 0. Any delta that is
  // not a multiple of 65536 gives an id that does not match the query.
  ldns_pkt_set_id(out, static_cast<std::uint16_t>(ldns_pkt_id(in) + shape.id_delta));
  ldns_pkt_set_qr(out, shape.response);
  ldns_pkt_set_rd(out, ldns_pkt_rd(in));
  ldns_pkt_set_ra(out, true);
  ldns_pkt_set_tc(out, shape.truncated);
  ldns_pkt_set_rcode(out, static_cast<std::uint8_t>(shape.rcode));
  const ldns_rr_list* qs = ldns_pkt_question(in);
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(qs); ++i) {
    // Cloned because each packet frees its own records; pushing the original would free it twice,
    // with in and with out.
    ldns_rr* q = ldns_rr_clone(ldns_rr_list_rr(qs, i));
    if (!shape.name_override.empty()) {
      ldns_rdf* owner = nullptr;
      ldns_str2rdf_dname(&owner, shape.name_override.c_str());
      // Setting the owner only replaces the pointer, so the cloned name has to be freed first.
      ldns_rdf_deep_free(ldns_rr_owner(q));
      ldns_rr_set_owner(q, owner);
    }
    ldns_pkt_push_rr(out, LDNS_SECTION_QUESTION, q);
  }
  for (const std::string& line : shape.records) {
    ldns_rr* rr = nullptr;
    if (ldns_rr_new_frm_str(&rr, line.c_str(), 0, nullptr, nullptr) != LDNS_STATUS_OK) {
      throw std::runtime_error("bad record " + line);
    }
    ldns_pkt_push_rr(out, LDNS_SECTION_ANSWER, rr);
  }
  ldns_pkt_free(in);
  return ToWire(out);
}

Decoded Decode(const DnsMessage& message) {
  Decoded d;
  ldns_pkt* pkt = nullptr;
  // An unparsable message gives the default Decoded, whose rcode of -1 no real answer can have.
  // Serve and ServeTcp rely on this not throwing: they log such a query as "?".
  if (ldns_wire2pkt(&pkt, message.data(), message.size()) != LDNS_STATUS_OK) return d;
  d.id = ldns_pkt_id(pkt);
  d.rcode = ldns_pkt_get_rcode(pkt);
  d.qr = ldns_pkt_qr(pkt);
  d.ra = ldns_pkt_ra(pkt);
  d.rd = ldns_pkt_rd(pkt);
  d.aa = ldns_pkt_aa(pkt);
  d.tc = ldns_pkt_tc(pkt);
  const ldns_rr_list* qs = ldns_pkt_question(pkt);
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(qs); ++i) {
    const ldns_rr* q = ldns_rr_list_rr(qs, i);
    char* name = ldns_rdf2str(ldns_rr_owner(q));
    d.questions.push_back(std::string(name) + " " + TypeName(ldns_rr_get_type(q)));
    std::free(name);
  }
  const ldns_rr_list* an = ldns_pkt_answer(pkt);
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(an); ++i) {
    d.answers.push_back(RrText(ldns_rr_list_rr(an, i)));
  }
  d.authority = ldns_rr_list_rr_count(ldns_pkt_authority(pkt));
  d.additional = ldns_rr_list_rr_count(ldns_pkt_additional(pkt));
  ldns_pkt_free(pkt);
  return d;
}

// The TCP socket binds to port 0, so the kernel picks a free port. getsockname writes that port
// back into addr, and the UDP bind reuses addr to get the same number; it throws if another UDP
// socket already holds it.
ScriptedDnsServer::ScriptedDnsServer(Handler handler) : handler_(std::move(handler)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  tcp_ = base::UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (bind(tcp_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(tcp_.get(), 16) != 0) {
    throw std::runtime_error("tcp listen");
  }
  socklen_t len = sizeof addr;
  getsockname(tcp_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  udp_ = base::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (bind(udp_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("udp bind");
  }
  stop_ = base::UniqueFd(eventfd(0, EFD_CLOEXEC));
  // Started last, because Serve uses both sockets and the eventfd at once.
  thread_ = std::thread([this] { Serve(); });
}

// The write makes stop_ readable, which ends the poll in Serve. The join waits for a handler or
// reply delay still running, so the members outlive the thread's use of them.
ScriptedDnsServer::~ScriptedDnsServer() {
  std::uint64_t one = 1;
  (void)!write(stop_.get(), &one, sizeof one);
  thread_.join();
}

std::vector<std::string> ScriptedDnsServer::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

// Queries are served one at a time, so a reply's delay also holds back later queries on either
// transport. The stop event is tested before the sockets, so pending queries do not postpone
// shutdown.
void ScriptedDnsServer::Serve() {
  for (;;) {
    pollfd fds[3] = {{stop_.get(), POLLIN, 0}, {udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      DnsMessage buffer(65535);
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      ssize_t n = recvfrom(udp_.get(), buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &from_len);
      // Going back to poll loses no waiting TCP connection: it stays readable and is reported
      // again.
      if (n <= 0) continue;
      buffer.resize(static_cast<std::size_t>(n));
      Decoded q = Decode(buffer);
      {
        // The lock covers only the log and is released before the handler runs, so a handler may
        // call Log itself.
        std::lock_guard lock(mu_);
        log_.push_back("udp " + (q.questions.empty() ? "?" : q.questions[0]));
      }
      Reply reply = handler_(buffer, false);
      std::this_thread::sleep_for(reply.delay);
      for (const DnsMessage& m : reply.messages) {
        sendto(udp_.get(), m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
      }
    }
    if (fds[2].revents & POLLIN) {
      base::UniqueFd conn(accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn) ServeTcp(std::move(conn));
    }
  }
}

// Serves one query per connection, which closes when conn goes out of scope. The two prefix bytes
// are the message length, high byte first: 0x01 0x2C announces 300 bytes. MSG_WAITALL gathers a
// message that arrives in pieces and comes back short if the client closes early.
void ScriptedDnsServer::ServeTcp(base::UniqueFd conn) {
  std::uint8_t prefix[2];
  if (recv(conn.get(), prefix, 2, MSG_WAITALL) != 2) return;
  DnsMessage query(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
  if (recv(conn.get(), query.data(), query.size(), MSG_WAITALL) !=
      static_cast<ssize_t>(query.size())) {
    return;
  }
  Decoded q = Decode(query);
  {
    std::lock_guard lock(mu_);
    log_.push_back("tcp " + (q.questions.empty() ? "?" : q.questions[0]));
  }
  Reply reply = handler_(query, true);
  std::this_thread::sleep_for(reply.delay);
  for (const DnsMessage& m : reply.messages) {
    // Eleven bytes is one less than a DNS header. The body is cut to match, so the client receives
    // a complete frame that cannot hold a valid message.
    std::size_t length = reply.tcp_short_length ? 11 : m.size();
    std::uint8_t head[2] = {static_cast<std::uint8_t>(length >> 8),
                            static_cast<std::uint8_t>(length)};
    // Without MSG_NOSIGNAL, a client that has already closed would raise SIGPIPE and end the test
    // process.
    send(conn.get(), head, 2, MSG_NOSIGNAL);
    send(conn.get(), m.data(), std::min(length, m.size()), MSG_NOSIGNAL);
  }
}

DialFunc LoopbackDial(std::vector<std::pair<network::IpAddress, std::uint16_t>> ports) {
  return [ports = std::move(ports)](const base::Context& ctx, std::string_view net,
                                    const network::IpAddress& address,
                                    std::uint16_t) -> base::Result<base::UniqueFd> {
    for (const auto& [server, port] : ports) {
      // Only the address is compared, and the first match wins if it is listed twice.
      if (server == address) {
        return network::Dial(ctx, net, *network::IpAddress::Parse("127.0.0.1"), port, {});
      }
    }
    return base::Error("dial: no route to " + address.ToString());
  };
}

}  // namespace lumitrove::siterouting::testing_dns
