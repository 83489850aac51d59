#include "net/dns_exchange.h"

#include <ldns/ldns.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/stream_io.h"
#include "base/wait.h"

namespace lumitrove::net {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxMessageBytes = 65535;

// The identity of a message's question section: ID, then for each question the name's wire
// bytes exactly as sent (no case folding), type and class.
struct QuestionKey {
  std::uint16_t id = 0;
  bool response = false;
  std::vector<std::uint8_t> questions;
};

std::optional<QuestionKey> KeyOf(const DnsMessage& message) {
  ldns_pkt* raw = nullptr;
  if (ldns_wire2pkt(&raw, message.data(), message.size()) != LDNS_STATUS_OK) return std::nullopt;
  std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)> pkt(raw, ldns_pkt_free);
  QuestionKey key;
  key.id = ldns_pkt_id(pkt.get());
  key.response = ldns_pkt_qr(pkt.get());
  const ldns_rr_list* list = ldns_pkt_question(pkt.get());
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(list); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(list, i);
    const ldns_rdf* owner = ldns_rr_owner(rr);
    const std::uint8_t* name = ldns_rdf_data(owner);
    key.questions.insert(key.questions.end(), name, name + ldns_rdf_size(owner));
    const std::uint16_t type = ldns_rr_get_type(rr), klass = ldns_rr_get_class(rr);
    key.questions.insert(key.questions.end(),
                         {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                          static_cast<std::uint8_t>(klass >> 8), static_cast<std::uint8_t>(klass)});
  }
  return key;
}

bool Answers(const QuestionKey& query, const DnsMessage& answer) {
  auto key = KeyOf(answer);
  return key && key->response && key->id == query.id && key->questions == query.questions;
}

base::Result<DnsMessage> ExchangeUdp(const base::Context& ctx, int fd, const QuestionKey& key,
                                     const DnsMessage& query) {
  if (base::Status s = base::writeAll(fd, query, ctx); !s.ok()) {
    return std::move(s).error();
  }
  DnsMessage buffer(kMaxMessageBytes);
  for (;;) {
    if (base::Status s = base::WaitReadable(fd, ctx); !s.ok()) return std::move(s).error();
    ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return base::Error::FromErrno("dns receive", errno);
    }
    DnsMessage answer(buffer.begin(), buffer.begin() + n);
    if (Answers(key, answer)) return answer;
  }
}

base::Result<DnsMessage> ExchangeTcp(const base::Context& ctx, int fd, const QuestionKey& key,
                                     const DnsMessage& query) {
  DnsMessage framed;
  framed.reserve(query.size() + 2);
  framed.push_back(static_cast<std::uint8_t>(query.size() >> 8));
  framed.push_back(static_cast<std::uint8_t>(query.size()));
  framed.insert(framed.end(), query.begin(), query.end());
  if (base::Status s = base::writeAll(fd, framed, ctx); !s.ok()) {
    return std::move(s).error();
  }
  std::uint8_t prefix[2];
  if (base::Status s = base::ReadExactly(fd, prefix, 2, ctx); !s.ok()) return std::move(s).error();
  DnsMessage answer(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
  if (base::Status s = base::ReadExactly(fd, answer.data(), answer.size(), ctx); !s.ok()) {
    return std::move(s).error();
  }
  if (!Answers(key, answer)) return base::Error("dns answer does not match the query");
  return answer;
}

}  // namespace

bool AnswersQuery(const DnsMessage& query, const DnsMessage& answer) {
  auto key = KeyOf(query);
  return key && Answers(*key, answer);
}

bool IsTruncated(const DnsMessage& message) {
  return message.size() >= kHeaderBytes && (message[2] & 0x02) != 0;
}

base::Result<DnsMessage> ExchangeOnConnection(const base::Context& ctx, int fd,
                                              std::string_view network, const DnsMessage& query) {
  if (query.size() > kMaxMessageBytes) return base::Error("dns query too large");
  auto key = KeyOf(query);
  if (!key) return base::Error("invalid dns query");
  if (network == "udp") return ExchangeUdp(ctx, fd, *key, query);
  if (network == "tcp") return ExchangeTcp(ctx, fd, *key, query);
  return base::Error("unsupported dns network " + std::string(network));
}

base::Result<DnsMessage> Exchange(const base::Context& ctx, const DnsMessage& query,
                                  const DnsDial& dial) {
  auto udp = dial(ctx, "udp");
  if (!udp.ok()) return std::move(udp).error();
  auto answer = ExchangeOnConnection(ctx, udp->get(), "udp", query);
  udp->Reset();
  if (!answer.ok() || !IsTruncated(*answer)) return answer;

  auto tcp = dial(ctx, "tcp");
  if (!tcp.ok()) return std::move(tcp).error();
  return ExchangeOnConnection(ctx, tcp->get(), "tcp", query);
}

}  // namespace lumitrove::net
