// The HTTPS client on libcurl's multi interface, driven by the GLib main loop: curl tells which
// sockets to watch and when to wake it, GLib sources do the watching and waking. Nothing blocks
// and no thread is started, so every callback and completion happens on the main loop.

#include <curl/curl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "app/core/update/https_client.h"

namespace lumitrove::app {
namespace {

// One redirect more makes curl fail the transfer, which the caller sees as "https_failed".
constexpr long kMaxRedirects = 5;

// Rounds up, so a limit is not cut short: 1.2 ms becomes 2. Zero and negative durations become 0,
// which for a GLib timer means the next turn of the loop.
guint MillisecondsOf(ui::Duration duration) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return ms <= 0 ? 0 : static_cast<guint>(ms);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The size check comes first because a view has no terminating NUL to stop the comparison.
  return text.size() >= prefix.size() &&
         g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsRedirect(long status) {
  // Other 3xx codes, such as 304, count as final responses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sockets are opened close-on-exec: the process starts other programs.
curl_socket_t OpenSocket(void*, curlsocktype, struct curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Owns curl's multi handle, the GLib sources that drive it and the running transfers. The static
// callbacks are plain functions because curl and GLib take C function pointers; each gets its
// object back from the user-data pointer. A callback inside curl just records what happened in the
// Transfer, and CollectFinished settles it once curl has returned.
class CurlHttpsClient final : public HttpsClient {
 public:
  explicit CurlHttpsClient(HttpsSettings settings);
  ~CurlHttpsClient() override;

  ui::Future<HttpsOutcome> Fetch(HttpsRequest request, HttpsHandlers handlers) override;

 private:
  // One exchange, from Fetch to Finish. curl and the deadline source hold raw pointers to it, so
  // it must not move or die before Finish has detached both.
  struct Transfer {
    CurlHttpsClient* client = nullptr;
    CURL* easy = nullptr;
    HttpsRequest request;
    HttpsHandlers handlers;
    curl_slist* headers = nullptr;
    gint64 started = 0;  // monotonic, microseconds
    ui::Completer<HttpsOutcome> done;
    HttpsHead head;
    // Set by TakeHead before it calls on_head, so that the handler hears one head per transfer.
    bool final_head = false;
    bool saw_location = false;
    bool stopped = false;
    // An exception must not unwind through curl's C code, so it waits here until Finish hands it
    // to the future.
    std::exception_ptr handler_error;
    // GLib source id, 0 when no limit is running; it serves first the head, then the body.
    guint deadline = 0;
    char error[CURL_ERROR_SIZE] = {};
  };

  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* client, void*);
  static int OnTimer(CURLM* multi, long timeout_ms, void* client);
  static gboolean OnSocketReady(gint fd, GIOCondition condition, gpointer client);
  static gboolean OnWake(gpointer client);
  static size_t OnHeader(char* data, size_t size, size_t count, void* transfer);
  static size_t OnBody(char* data, size_t size, size_t count, void* transfer);
  static gboolean OnDeadline(gpointer transfer);

  // Lets curl work on `fd` (or on its timers) and then settles the transfers it finished.
  void Act(curl_socket_t fd, int events);
  void CollectFinished();
  // Removes the transfer and completes its future, with `error` when given.
  void Finish(Transfer* transfer, std::exception_ptr error);
  void ArmDeadline(Transfer* transfer, ui::Duration limit);
  // The head of the final response is in; false stops the transfer.
  bool TakeHead(Transfer* transfer);

  HttpsSettings settings_;
  curl_slist* connect_to_ = nullptr;
  CURLM* multi_ = nullptr;
  // One GLib source id for each socket curl wants watched.
  std::map<curl_socket_t, guint> watches_;
  guint wake_ = 0;
  std::list<std::unique_ptr<Transfer>> transfers_;
};

CurlHttpsClient::CurlHttpsClient(HttpsSettings settings) : settings_(std::move(settings)) {
  static std::once_flag global_init;
  // curl's global setup is for the whole process, so later clients skip it.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  for (const std::string& entry : settings_.connect_to) {
    connect_to_ = curl_slist_append(connect_to_, entry.c_str());
  }
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlHttpsClient::OnSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlHttpsClient::OnTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlHttpsClient::~CurlHttpsClient() {
  // Closing does not wait for the server: every open transfer ends here.
  while (!transfers_.empty()) {
    // Finish takes the transfer off the list, which is what ends this loop.
    Finish(transfers_.front().get(),
           std::make_exception_ptr(HttpsError("https_failed", "client closed")));
  }
  // curl may still call OnSocket or OnTimer while it closes its connections, so the sources are
  // removed after it. They must go too, as they hold a pointer to this object.
  curl_multi_cleanup(multi_);
  for (const auto& [fd, watch] : watches_) g_source_remove(watch);
  if (wake_ != 0) g_source_remove(wake_);
  curl_slist_free_all(connect_to_);
}

ui::Future<HttpsOutcome> CurlHttpsClient::Fetch(HttpsRequest request, HttpsHandlers handlers) {
  auto owned = std::make_unique<Transfer>();
  Transfer* t = owned.get();
  t->client = this;
  t->request = std::move(request);
  t->handlers = std::move(handlers);
  t->started = g_get_monotonic_time();
  // Taken now, because a failed start below destroys the Transfer before the return.
  ui::Future<HttpsOutcome> outcome = t->done.future();

  t->easy = curl_easy_init();
  CURL* easy = t->easy;
  curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str());
  if (t->request.body) {
    // The size must be set before the copy: curl then copies that many bytes, and a body
    // containing NUL is not cut short.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t->request.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, t->request.body->c_str());
  }
  // curl already picks POST with a body and GET without one, so just other combinations are named,
  // such as PUT with a body.
  if (t->request.method != (t->request.body ? "POST" : "GET")) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t->request.method.c_str());
  }
  // No waiting for a "100 Continue" the service may never send.
  t->headers = curl_slist_append(t->headers, "Expect:");
  for (const auto& [name, value] : t->request.headers) {
    // curl keeps using this list during the transfer; Finish frees it after the handle.
    t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
  if (!settings_.user_agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  }
  curl_easy_setopt(
      easy, CURLOPT_MAXAGE_CONN,
      static_cast<long>(std::chrono::ceil<std::chrono::seconds>(settings_.idle_timeout).count()));
  // Both limits are needed: this one covers the first address, the next one the targets of
  // redirects.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t->request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Keeps curl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(MillisecondsOf(t->request.connect_timeout)));
  if (t->request.stall_timeout) {
    // A stall means staying under 1 byte per second for the whole period, 60 s for a package. curl
    // reports it as a timeout, so it becomes "https_timeout".
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(
        easy, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(
            std::chrono::ceil<std::chrono::seconds>(*t->request.stall_timeout).count()));
  }
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  if (!settings_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (connect_to_) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to_);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHttpsClient::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpsClient::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
  // Lets CollectFinished get from curl's handle back to the Transfer.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t);

  // The list must own the transfer before the deadline or a failed start can reach Finish, which
  // destroys it by removing it from there.
  transfers_.push_back(std::move(owned));
  // The shorter limit wins: a head limit of 25 s under a total of 10 s gives 10 s.
  ArmDeadline(t, t->request.total_timeout
                     ? std::min(t->request.head_timeout, *t->request.total_timeout)
                     : t->request.head_timeout);
  // Adding the handle makes curl ask for a wake-up through OnTimer, so the work starts from the
  // main loop.
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    Finish(t, std::make_exception_ptr(HttpsError("https_failed", "cannot start the transfer")));
  }
  return outcome;
}

void CurlHttpsClient::ArmDeadline(Transfer* t, ui::Duration limit) {
  // A transfer has one deadline at a time; a new one replaces the old.
  if (t->deadline != 0) g_source_remove(t->deadline);
  t->deadline = g_timeout_add(MillisecondsOf(limit), &CurlHttpsClient::OnDeadline, t);
}

gboolean CurlHttpsClient::OnDeadline(gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  // The return value removes this source, so Finish must not remove it as well. After Finish the
  // transfer is gone.
  t->deadline = 0;
  t->client->Finish(t, std::make_exception_ptr(HttpsError("https_timeout", "response too late")));
  return G_SOURCE_REMOVE;
}

int CurlHttpsClient::OnSocket(CURL*, curl_socket_t fd, int what, void* data, void*) {
  auto* client = static_cast<CurlHttpsClient*>(data);
  // curl reports each change of interest in a socket. The old watch is dropped and a new one made
  // with the new conditions; for CURL_POLL_REMOVE the drop is all.
  if (auto it = client->watches_.find(fd); it != client->watches_.end()) {
    g_source_remove(it->second);
    client->watches_.erase(it);
  }
  if (what == CURL_POLL_REMOVE) return 0;
  int condition = G_IO_ERR | G_IO_HUP;
  if (what & CURL_POLL_IN) condition |= G_IO_IN;
  if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
  client->watches_[fd] =
      g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(condition),
                         &CurlHttpsClient::OnSocketReady, client, nullptr);
  return 0;
}

int CurlHttpsClient::OnTimer(CURLM*, long timeout_ms, void* data) {
  auto* client = static_cast<CurlHttpsClient*>(data);
  // curl has one timer per multi handle, so each request replaces the last, and -1 just cancels
  // it. A timeout of 0 still goes through the loop, because curl must not be entered again from
  // its own callback.
  if (client->wake_ != 0) {
    g_source_remove(client->wake_);
    client->wake_ = 0;
  }
  if (timeout_ms >= 0) {
    client->wake_ = g_timeout_add(static_cast<guint>(timeout_ms), &CurlHttpsClient::OnWake, client);
  }
  return 0;
}

gboolean CurlHttpsClient::OnSocketReady(gint fd, GIOCondition condition, gpointer data) {
  int events = 0;
  if (condition & G_IO_IN) events |= CURL_CSELECT_IN;
  if (condition & G_IO_OUT) events |= CURL_CSELECT_OUT;
  // A hang-up counts as an error event too, so curl looks at the socket and finds out what
  // happened.
  if (condition & (G_IO_ERR | G_IO_HUP)) events |= CURL_CSELECT_ERR;
  // curl may drop this watch meanwhile; GLib then forgets the source whatever we return.
  static_cast<CurlHttpsClient*>(data)->Act(fd, events);
  return G_SOURCE_CONTINUE;
}

gboolean CurlHttpsClient::OnWake(gpointer data) {
  auto* client = static_cast<CurlHttpsClient*>(data);
  client->wake_ = 0;  // before acting: curl may ask for the next wake-up
  client->Act(CURL_SOCKET_TIMEOUT, 0);
  return G_SOURCE_REMOVE;
}

void CurlHttpsClient::Act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  // Done after curl has returned, since a handle must not be removed from inside its callbacks.
  CollectFinished();
}

void CurlHttpsClient::CollectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
    // Read before Finish, because removing the handle makes the message invalid.
    const CURLcode result = message->data.result;
    // The order matters. A callback that returns 0 makes curl report a write error, so the
    // handler's exception and the wanted stop are looked at before the result code.
    if (t->handler_error) {
      Finish(t, t->handler_error);
    } else if (t->stopped) {
      Finish(t, nullptr);
    } else if (result != CURLE_OK) {
      // curl does not fill the buffer for every failure, hence the general text as a fallback.
      const std::string why = t->error[0] != '\0' ? t->error : curl_easy_strerror(result);
      const char* code = result == CURLE_OPERATION_TIMEDOUT ? "https_timeout" : "https_failed";
      Finish(t, std::make_exception_ptr(HttpsError(code, why)));
    } else if (!t->final_head && !TakeHead(t)) {
      Finish(t, t->handler_error);  // stopped, or the handler threw
    } else {
      Finish(t, nullptr);
    }
  }
}

void CurlHttpsClient::Finish(Transfer* t, std::exception_ptr error) {
  if (t->deadline != 0) g_source_remove(t->deadline);
  t->deadline = 0;
  // The handle leaves the multi before it is destroyed, and the header list is freed after the
  // handle that used it.
  curl_multi_remove_handle(multi_, t->easy);
  curl_easy_cleanup(t->easy);
  curl_slist_free_all(t->headers);
  // Copied out because the next steps destroy the Transfer. The future is completed last, when
  // nothing here needs the Transfer any more.
  ui::Completer<HttpsOutcome> done = t->done;
  HttpsOutcome outcome{.head = t->head, .stopped = t->stopped};
  transfers_.remove_if([t](const std::unique_ptr<Transfer>& owned) { return owned.get() == t; });
  if (error) {
    done.CompleteError(error);
  } else {
    done.Complete(std::move(outcome));
  }
}

// Mostly runs inside curl's callbacks, so it reports a stop by its return value and leaves Finish
// to CollectFinished.
bool CurlHttpsClient::TakeHead(Transfer* t) {
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // Stays -1 when the length is unknown, and content_length is then left empty.
  curl_off_t length = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t->final_head = true;
  t->head.status = static_cast<int>(status);
  if (length >= 0) t->head.content_length = static_cast<int64_t>(length);
  std::optional<ui::Duration> body_limit = t->request.body_timeout;
  if (t->request.total_timeout) {
    const ui::Duration left =
        *t->request.total_timeout - std::chrono::microseconds(g_get_monotonic_time() - t->started);
    // The body gets the smaller of its own limit and what is left of the total: 30 s in total with
    // 12 s used leaves 18 s, which beats a body limit of 20 s. An overdue total fires on the next
    // turn of the loop.
    body_limit = std::min(body_limit.value_or(left), std::max(left, ui::Duration::zero()));
  }
  if (body_limit) {
    ArmDeadline(t, *body_limit);
  } else if (t->deadline != 0) {
    // With neither limit the head's deadline must go, or it would cut off a long body.
    g_source_remove(t->deadline);
    t->deadline = 0;
  }
  try {
    if (t->handlers.on_head && !t->handlers.on_head(t->head)) t->stopped = true;
  } catch (...) {
    t->handler_error = std::current_exception();
  }
  return !t->stopped && !t->handler_error;
}

size_t CurlHttpsClient::OnHeader(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  const std::string_view line(data, size * count);
  if (StartsWithNoCase(line, "HTTP/")) {
    // A new status line starts another response, so a Location from the one before no longer
    // counts.
    t->saw_location = false;
  } else if (StartsWithNoCase(line, "location:")) {
    // A redirect without Location cannot be followed, so it is handed over as the final response.
    t->saw_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers and the redirects curl follows itself are not the response.
    const bool followed = t->request.follow_redirects && IsRedirect(status) && t->saw_location;
    // A 100 or a followed 302 is passed over here, and the next response is awaited. Returning 0
    // makes curl abort the transfer.
    if (status >= 200 && !followed && !t->final_head && !t->client->TakeHead(t)) return 0;
  }
  return size * count;
}

size_t CurlHttpsClient::OnBody(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  // Makes sure on_head has run and agreed before the first piece of body is handed over.
  if (!t->final_head && !t->client->TakeHead(t)) return 0;
  try {
    if (t->handlers.on_body && !t->handlers.on_body(std::string_view(data, size * count))) {
      t->stopped = true;
      return 0;
    }
  } catch (...) {
    t->handler_error = std::current_exception();
    return 0;
  }
  // Any other count than the one received would make curl abort.
  return size * count;
}

}  // namespace

std::unique_ptr<HttpsClient> NewCurlHttpsClient(HttpsSettings settings) {
  return std::make_unique<CurlHttpsClient>(std::move(settings));
}

}  // namespace lumitrove::app
