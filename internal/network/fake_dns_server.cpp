/*
 * Serves scripted DNS replies on loopback from one background thread. Serve polls the UDP socket,
 * the TCP listener and a stop eventfd, logs each query it reads, and passes it to the handler,
 * whose replies go back as datagrams or as one length-prefixed TCP message. Handlers usually build
 * those with MakeAnswer, which uses ReadQuestion to copy the query's ID, name and type. The log is
 * shared with the test's thread and guarded by mu_.
 */
#include "internal/network/fake_dns_server.h"

#include <ldns/ldns.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "internal/network/dialer.h"

namespace lumitrove::network {
namespace {

using PacketPtr = std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)>;

PacketPtr Parse(const DnsMessage& message) {
  ldns_pkt* raw = nullptr;
  // A failed parse yields an empty pointer, for which unique_ptr does not call the deleter.
  if (ldns_wire2pkt(&raw, message.data(), message.size()) != LDNS_STATUS_OK) raw = nullptr;
  return PacketPtr(raw, ldns_pkt_free);
}

// A read may return fewer bytes than asked, so this loops until size is reached. The end of the
// stream or an error gives false.
bool ReadFull(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<DnsQuestion> ReadQuestion(const DnsMessage& query) {
  PacketPtr pkt = Parse(query);
  if (!pkt || ldns_rr_list_rr_count(ldns_pkt_question(pkt.get())) == 0) return std::nullopt;
  const ldns_rr* q = ldns_rr_list_rr(ldns_pkt_question(pkt.get()), 0);
  // The string from ldns is malloc'ed; DnsQuestion copies it before the free below.
  char* name = ldns_rdf2str(ldns_rr_owner(q));
  DnsQuestion question{ldns_pkt_id(pkt.get()), name,
                       static_cast<std::uint16_t>(ldns_rr_get_type(q))};
  free(name);
  return question;
}

// The query must have a readable question, since its fields are used directly. A name override
// changes the question as well as the answer records.
DnsMessage MakeAnswer(const DnsMessage& query, const AnswerSpec& shape) {
  auto question = ReadQuestion(query);
  std::string name = shape.name_override.empty() ? question->name : shape.name_override;
  ldns_pkt* raw = nullptr;
  // A fresh query packet already has the question section; the flags set below turn it into a
  // response.
  ldns_pkt_query_new_frm_str(&raw, name.c_str(), static_cast<ldns_rr_type>(question->type),
                             LDNS_RR_CLASS_IN, LDNS_RD);
  PacketPtr pkt(raw, ldns_pkt_free);
  // The sum wraps at 16 bits: ID 0xffff with a delta of 1 becomes 0.
  ldns_pkt_set_id(pkt.get(), static_cast<std::uint16_t>(question->id + shape.id_delta));
  ldns_pkt_set_qr(pkt.get(), !shape.query_bit);
  ldns_pkt_set_ra(pkt.get(), true);
  ldns_pkt_set_tc(pkt.get(), shape.truncated);
  ldns_pkt_set_rcode(pkt.get(), static_cast<std::uint8_t>(shape.rcode));
  for (const IpAddress& address : shape.addresses) {
    std::string text = name + " 60 IN " + (address.is_v4() ? "A " : "AAAA ") + address.ToString();
    ldns_rr* rr = nullptr;
    ldns_rr_new_frm_str(&rr, text.c_str(), 0, nullptr, nullptr);
    // The packet takes ownership of the record and frees it with itself.
    ldns_pkt_push_rr(pkt.get(), LDNS_SECTION_ANSWER, rr);
  }
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  ldns_pkt2wire(&wire, pkt.get(), &size);
  DnsMessage message(wire, wire + size);
  free(wire);
  return message;
}

FakeDnsServer::FakeDnsServer(Handler handler) : handler_(std::move(handler)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  tcp_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  bind(tcp_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(tcp_.get(), 8);
  socklen_t length = sizeof(addr);
  // TCP was bound to port 0, so the kernel chose the port. getsockname writes it back into addr,
  // and the UDP bind below reuses it to give both protocols one port.
  getsockname(tcp_.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  udp_.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  bind(udp_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  stop_.Reset(eventfd(0, EFD_CLOEXEC));
  // Started last, because Serve uses the sockets and the eventfd at once.
  thread_ = std::thread([this] { Serve(); });
}

// poll waits without a timeout, so the eventfd write is what wakes it. The join then keeps the
// members alive until Serve has returned.
FakeDnsServer::~FakeDnsServer() {
  std::uint64_t one = 1;
  (void)!write(stop_.get(), &one, sizeof(one));
  thread_.join();
}

DnsDial FakeDnsServer::Dialer() const {
  std::uint16_t port = port_;
  // Captures the port by value, so the function holds no reference to the server.
  return [port](const base::Context& ctx, std::string_view network) {
    return Dial(ctx, network, *IpAddress::Parse("127.0.0.1"), port, DialOptions{});
  };
}

std::vector<std::string> FakeDnsServer::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

void FakeDnsServer::Serve() {
  // Called before the handler, so a question is already in the log when its answer reaches the
  // client. Types other than 28 are logged as A, and an unreadable query as "?".
  auto note = [this](const DnsMessage& query, bool tcp) {
    auto q = ReadQuestion(query);
    std::lock_guard lock(mu_);
    log_.push_back(std::string(tcp ? "tcp " : "udp ") + (q && q->type == 28 ? "AAAA " : "A ") +
                   (q ? q->name : "?"));
  };
  for (;;) {
    pollfd fds[3] = {{udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      DnsMessage buffer(65535);
      sockaddr_storage peer;
      socklen_t peer_length = sizeof(peer);
      ssize_t n = recvfrom(udp_.get(), buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&peer), &peer_length);
      if (n > 0) {
        buffer.resize(static_cast<std::size_t>(n));
        note(buffer, false);
        for (const DnsMessage& m : handler_(buffer, false)) {
          sendto(udp_.get(), m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                 peer_length);
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      // Each connection carries one query and is closed at the end of this block.
      base::UniqueFd conn(accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      std::uint8_t prefix[2];
      if (conn && ReadFull(conn.get(), prefix, 2)) {
        // The TCP length prefix has its high byte first: 01 2c means 300 bytes.
        DnsMessage query(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
        if (ReadFull(conn.get(), query.data(), query.size())) {
          note(query, true);
          auto replies = handler_(query, true);
          if (!replies.empty()) {
            DnsMessage framed = {static_cast<std::uint8_t>(replies[0].size() >> 8),
                                 static_cast<std::uint8_t>(replies[0].size())};
            framed.insert(framed.end(), replies[0].begin(), replies[0].end());
            (void)!write(conn.get(), framed.data(), framed.size());
          }
        }
      }
    }
  }
}

}  // namespace lumitrove::network
