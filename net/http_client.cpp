#include "net/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>

#include "base/text.h"
#include "net/resolver.h"
#include "net/url_parts.h"

namespace lumitrove::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void EnsureCurlGlobal() { static CurlGlobal global; }

// What ends a header line or pads its name and value.
constexpr std::string_view kHeaderSpace = " \t\r\n";

// Kept connections shared by every request of one client, so a connection is reused across
// requests while it stays fresh.
class ConnectionShare {
 public:
  ConnectionShare() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionShare::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~ConnectionShare() { curl_share_cleanup(share_); }
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionShare*>(self)->locks_[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionShare*>(self)->locks_[Slot(data)].unlock();
  }
  static std::size_t Slot(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), kSlots - 1);
  }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST + 1;
  CURLSH* share_;
  std::array<std::mutex, kSlots> locks_;
};

struct Transfer;

// The client's open sockets and the transfer that opened each. libcurl's own timing reports a
// connection only once TLS is up, so the end of the TCP handshake is read from the sockets. A
// kept connection's socket outlives its transfer and is closed later, by another transfer or
// when the client goes, so this table belongs to the client.
class SocketTable {
 public:
  void Add(curl_socket_t fd, const Transfer* owner) {
    std::lock_guard lock(mu_);
    owners_[fd] = owner;
  }
  void Remove(curl_socket_t fd) {
    std::lock_guard lock(mu_);
    owners_.erase(fd);
  }
  // Forgets the owner once its transfer has ended; the sockets may stay open in the cache.
  void Release(const Transfer* owner) {
    std::lock_guard lock(mu_);
    for (auto& [fd, o] : owners_) {
      if (o == owner) o = nullptr;
    }
  }
  bool AnyConnected(const Transfer* owner) const {
    std::lock_guard lock(mu_);
    for (const auto& [fd, o] : owners_) {
      if (o != owner) continue;
      sockaddr_storage peer;
      socklen_t length = sizeof(peer);
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::map<curl_socket_t, const Transfer*> owners_;
};

// Everything one transfer's callbacks touch.
struct Transfer {
  const SocketControl* control = nullptr;
  SocketTable* sockets = nullptr;
  std::optional<base::Error> control_error;
  HttpResponse response;
  bool headers_done = false;
  std::size_t max_body = 0;
  bool body_too_large = false;
};

int OnSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
  auto* transfer = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  transfer->sockets->Add(fd, transfer);
  if (!*transfer->control) return CURL_SOCKOPT_OK;
  int domain = 0;
  socklen_t length = sizeof(domain);
  getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length);
  base::Status s = (*transfer->control)(domain == AF_INET6 ? "tcp6" : "tcp4", fd);
  if (s.ok()) return CURL_SOCKOPT_OK;
  transfer->control_error = std::move(s).error();
  return CURL_SOCKOPT_ERROR;
}

int OnCloseSocket(void* table, curl_socket_t fd) {
  static_cast<SocketTable*>(table)->Remove(fd);
  return close(fd);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: the headers of an interim (1xx) response before it are forgotten.
    transfer->response.headers.clear();
    std::size_t space = line.find(' ');
    transfer->response.status = space == std::string_view::npos
                                    ? 0
                                    : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if (base::TrimAscii(line, kHeaderSpace).empty()) {
    if (transfer->response.status >= 200) transfer->headers_done = true;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(base::TrimAscii(line.substr(0, colon), kHeaderSpace),
                                            base::TrimAscii(line.substr(colon + 1), kHeaderSpace));
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer->max_body != 0 && transfer->response.body.size() + length > transfer->max_body) {
    transfer->body_too_large = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->response.body.append(data, length);
  return length;
}

// The request was answered, but its body broke off, ended before its declared length or came
// too slowly: callers that tell a server's broken answer from an unreachable one test EIO.
base::Error BodyFailure(const std::string& what) { return base::Error::FromErrno(what, EIO); }

// Where a request goes, from its URL as libcurl reads it.
struct RequestTarget {
  bool tls = false;
  std::string host;  // without brackets
  long port = 0;
};

base::Result<RequestTarget> ParseUrl(const std::string& url) {
  const std::optional<UrlParts> parts = UrlParts::Parse(url);
  if (!parts) return base::Error("invalid URL");
  const std::string scheme = parts->Get(CURLUPART_SCHEME).value_or("");
  if (scheme != "https" && scheme != "http") return base::Error("unsupported URL scheme");
  RequestTarget target;
  target.tls = scheme == "https";
  target.host = parts->Get(CURLUPART_HOST).value_or("");
  if (auto port = parts->Get(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    target.port = std::strtol(port->c_str(), nullptr, 10);
  }
  if (target.host.size() > 2 && target.host.front() == '[') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  if (target.host.empty()) return base::Error("URL without host");
  return target;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& request) override;

 private:
  // The steps of Do. ctx is the request's own context under the caller's parent.
  base::Result<Slist> ResolveList(const base::Context& ctx, const base::Context& parent,
                                  const RequestTarget& target);
  void ConfigureTransfer(CURL* e, const HttpRequest& request, Transfer& transfer,
                         curl_slist* resolve, curl_slist* headers, char* error_text);
  base::Status RunTransfer(CURLM* multi, CURL* e, const Transfer& transfer,
                           const RequestTarget& target, Clock::time_point start,
                           const base::Context& ctx, const base::Context& parent);

  HttpClientOptions options_;
  SocketTable sockets_;  // outlives the share, whose cleanup closes the kept connections
  ConnectionShare share_;
};

// The host's addresses from the client's own resolver, as libcurl's resolve list; no list for
// an address literal.
base::Result<Slist> CurlHttpClient::ResolveList(const base::Context& ctx,
                                                const base::Context& parent,
                                                const RequestTarget& target) {
  Slist resolve(nullptr, curl_slist_free_all);
  if (ip::IpAddress::Parse(target.host)) return resolve;
  auto addresses = options_.resolve(ctx, target.host);
  if (!addresses.ok()) {
    if (ctx.Done() && !parent.Done()) {
      return base::Error("http request: timed out resolving " + target.host);
    }
    return std::move(addresses).error();
  }
  std::string entry = target.host + ":" + std::to_string(target.port) + ":";
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    const ip::IpAddress& a = (*addresses)[i];
    if (i > 0) entry += ",";
    entry += a.is_v6() ? "[" + a.ToString() + "]" : a.ToString();
  }
  resolve.reset(curl_slist_append(nullptr, entry.c_str()));
  return resolve;
}

Slist HeaderList(const HttpRequest& request) {
  Slist headers(nullptr, curl_slist_free_all);
  // Without an empty Expect header libcurl would hold a large body back for "100 Continue".
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  for (const auto& [name, value] : request.headers) {
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  return headers;
}

// Every option of the transfer; the lists and error_text stay with the caller until it ends.
void CurlHttpClient::ConfigureTransfer(CURL* e, const HttpRequest& request, Transfer& transfer,
                                       curl_slist* resolve, curl_slist* headers, char* error_text) {
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
  // An empty proxy disables every proxy, those of the environment included.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.keep_alive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.keep_alive.count()));
  // The phases are timed by RunTransfer; libcurl's own limits only back them up.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((options_.connect_timeout + options_.tls_timeout).count()));
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &OnSocket);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &sockets_);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
  if (request.max_body != 0) {
    // Refuses a declared length above the limit before any of the body is read.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
             request.method == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Drives the transfer until libcurl is done with it, each phase within its own limit: the TCP
// connect, the TLS handshake, and the whole request.
base::Status CurlHttpClient::RunTransfer(CURLM* multi, CURL* e, const Transfer& transfer,
                                         const RequestTarget& target, Clock::time_point start,
                                         const base::Context& ctx, const base::Context& parent) {
  std::optional<Clock::time_point> connected_at;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (running == 0) return base::Ok();

    const Clock::time_point now = Clock::now();
    curl_off_t ready_us = 0;
    // Set once the connection, new or kept, is ready to carry the request.
    curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &ready_us);
    if (!connected_at && ready_us == 0 && sockets_.AnyConnected(&transfer)) connected_at = now;
    Clock::time_point next = start + options_.timeout;
    if (ready_us == 0 && !connected_at) {
      const Clock::time_point limit = start + options_.connect_timeout;
      if (now >= limit) return base::Error("http request: connect timed out");
      next = std::min(next, limit);
    } else if (ready_us == 0 && target.tls) {
      const Clock::time_point limit = *connected_at + options_.tls_timeout;
      if (now >= limit) return base::Error("http request: TLS handshake timed out");
      next = std::min(next, limit);
    }
    if (ctx.Done()) {
      if (parent.Done()) return parent.Err();
      if (transfer.headers_done) return BodyFailure("http request: timed out reading the body");
      return base::Error("http request: timed out awaiting response headers");
    }
    curl_waitfd wake{ctx.WaitFd(), CURL_WAIT_POLLIN, 0};
    long wait_ms = static_cast<long>(duration_cast<milliseconds>(next - now).count()) + 1;
    curl_multi_poll(multi, &wake, 1, static_cast<int>(std::clamp(wait_ms, 1L, 1000L)), nullptr);
  }
}

// The response of a transfer libcurl is done with, or the error it ended with.
base::Result<HttpResponse> TransferResult(CURLM* multi, CURL* e, Transfer& transfer,
                                          const char* error_text) {
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  if (transfer.control_error) return *transfer.control_error;
  if (transfer.body_too_large || result == CURLE_FILESIZE_EXCEEDED) {
    return base::Error::FromErrno("http request: response body too large", EFBIG);
  }
  if (result != CURLE_OK) {
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (transfer.headers_done) return BodyFailure("http request: reading the body: " + detail);
    return base::Error("http request: " + detail);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

base::Result<HttpResponse> CurlHttpClient::Do(const base::Context& parent,
                                              const HttpRequest& request) {
  const Clock::time_point start = Clock::now();
  const base::Context ctx = parent.WithTimeout(options_.timeout);
  auto target = ParseUrl(request.url);
  if (!target.ok()) return std::move(target).error();
  auto resolve = ResolveList(ctx, parent, *target);
  if (!resolve.ok()) return std::move(resolve).error();
  const Slist headers = HeaderList(request);

  Transfer transfer;
  transfer.control = &options_.control;
  transfer.sockets = &sockets_;
  transfer.max_body = request.max_body;
  char error_text[CURL_ERROR_SIZE] = {};
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  CURL* e = easy.get();
  ConfigureTransfer(e, request, transfer, resolve->get(), headers.get(), error_text);

  Multi multi(curl_multi_init(), curl_multi_cleanup);
  curl_multi_add_handle(multi.get(), e);
  struct Detach {
    CURLM* m;
    CURL* e;
    SocketTable& sockets;
    const Transfer* transfer;
    ~Detach() {
      curl_multi_remove_handle(m, e);
      sockets.Release(transfer);
    }
  } detach{multi.get(), e, sockets_, &transfer};

  if (base::Status run = RunTransfer(multi.get(), e, transfer, *target, start, ctx, parent);
      !run.ok()) {
    return std::move(run).error();
  }
  return TransferResult(multi.get(), e, transfer, error_text);
}

}  // namespace

base::Result<std::unique_ptr<HttpClient>> NewHttpClient(HttpClientOptions options) {
  EnsureCurlGlobal();
  if (!options.resolve) return base::Error("http client without resolver");
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(std::move(options)));
}

HttpClientOptions PhysicalHttpOptions(const Physical& physical, milliseconds timeout) {
  HttpClientOptions options;
  options.timeout = timeout;
  options.control = PhysicalDialOptions(physical).control;
  options.resolve = [resolver = physical.Resolver()](const base::Context& ctx,
                                                     std::string_view host) {
    return resolver.LookupHost(ctx, host);
  };
  return options;
}

base::Result<std::unique_ptr<HttpClient>> Physical::NewBoundHttpClient(milliseconds timeout) const {
  if (dns.empty()) return base::Error("physical DNS unavailable");
  return NewHttpClient(PhysicalHttpOptions(*this, timeout));
}

base::Result<std::unique_ptr<HttpClient>> NewPhysicalHTTPClient(milliseconds timeout,
                                                                const Discoverer& discover) {
  auto physical = discover(kTunnelInterface);
  if (!physical.ok()) return std::move(physical).error();
  return physical->NewBoundHttpClient(timeout);
}

base::Result<std::unique_ptr<HttpClient>> NewPhysicalHTTPClient(milliseconds timeout) {
  return NewPhysicalHTTPClient(timeout,
                               [](std::string_view excluded) { return Discover(excluded); });
}

}  // namespace lumitrove::net
