/*
 * Runs one HTTP exchange per Fetch on libsoup and bridges GIO's callbacks to futures that a
 * coroutine can await. Fetch gives Exchange its own reference to the session; Exchange sends the
 * message and then reads the body chunk by chunk until an empty chunk marks the end. Send and Read
 * each hand a completer to GIO, and OnSent and OnRead take it back to complete the future.
 * Failures of the exchange arrive as HttpsError, whose kind also selects the application's error
 * code.
 */
#include "app/core/https_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>

#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

// A std::unique_ptr does not call its deleter for null, so a GLib constructor that returned null
// leaves nothing to release.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

// Takes ownership of the error: its message is copied into the exception before the error is
// freed. A null error gets a general text.
HttpsError Failed(GError* error) {
  HttpsError failure(HttpsError::Kind::kFailed, error ? error->message : "request failed");
  if (error) g_error_free(error);
  return failure;
}

// Cancels the exchange when the coroutine that owns it ends, also when its future is dropped.
class CancelOnExit {
 public:
  CancelOnExit() : cancellable_(g_cancellable_new()) {}
  // A GIO call still pending then ends with a cancellation error, and its callback runs and frees
  // the completer.
  ~CancelOnExit() { g_cancellable_cancel(cancellable_.get()); }
  GCancellable* get() const { return cancellable_.get(); }

 private:
  ObjectPtr<GCancellable> cancellable_;
};

// Both completers are heap-held by the pending GIO call and freed by its callback.
void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ui::Completer<std::shared_ptr<GInputStream>>> done(
      static_cast<ui::Completer<std::shared_ptr<GInputStream>>*>(data));
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (stream == nullptr) {
    done->CompleteError(std::make_exception_ptr(Failed(error)));
    return;
  }
  // The finish call returns a reference owned by the caller, and the shared pointer takes it over
  // without adding one.
  done->Complete(std::shared_ptr<GInputStream>(stream, g_object_unref));
}

void OnRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ui::Completer<std::shared_ptr<GBytes>>> done(
      static_cast<ui::Completer<std::shared_ptr<GBytes>>*>(data));
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (bytes == nullptr) {
    done->CompleteError(std::make_exception_ptr(Failed(error)));
    return;
  }
  done->Complete(std::shared_ptr<GBytes>(bytes, g_bytes_unref));
}

ui::Future<std::shared_ptr<GInputStream>> Send(SoupSession* session, SoupMessage* message,
                                               GCancellable* cancellable) {
  auto* done = new ui::Completer<std::shared_ptr<GInputStream>>();
  // The future is taken first, because once the call starts the completer belongs to the callback,
  // which deletes it.
  ui::Future<std::shared_ptr<GInputStream>> future = done->future();
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, OnSent, done);
  return future;
}

ui::Future<std::shared_ptr<GBytes>> Read(GInputStream* stream, GCancellable* cancellable) {
  auto* done = new ui::Completer<std::shared_ptr<GBytes>>();
  ui::Future<std::shared_ptr<GBytes>> future = done->future();
  // Asks for at most 65536 bytes; a read may bring fewer, and zero bytes mean the end of the body.
  g_input_stream_read_bytes_async(stream, 64 * 1024, G_PRIORITY_DEFAULT, cancellable, OnRead, done);
  return future;
}

// What is left of `limit` since `start`, never below zero.
ui::Duration Remaining(ui::MonotonicTime start, ui::Duration limit) {
  // With a limit of 60 s and 61 s gone this gives 0, not -1 s.
  return std::max(ui::Duration::zero(), limit - (ui::CurrentClock().MonotonicNow() - start));
}

// The session and the request are held by value, so they live as long as the coroutine, even when
// the client is closed meanwhile.
ui::Future<HttpsResponse> Exchange(ObjectPtr<SoupSession> session, HttpsRequest request) {
  if (!session) throw HttpsError(HttpsError::Kind::kFailed, "client closed");
  ObjectPtr<SoupMessage> message(soup_message_new(request.method.c_str(), request.url.c_str()));
  if (!message) throw HttpsError(HttpsError::Kind::kFailed, "invalid address");
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers) {
    // Replacing means that for a name listed twice the last value is sent.
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  if (request.body) {
    BytesPtr body(g_bytes_new(request.body->data(), request.body->size()));
    // Set after the headers, so contentType wins over a Content-Type among them.
    soup_message_set_request_body_from_bytes(message.get(), request.contentType.c_str(),
                                             body.get());
  }

  // Declared after the message, so on the way out it is destroyed first and cancels while the
  // message and session still exist.
  const CancelOnExit cancel;
  const ui::MonotonicTime start = ui::CurrentClock().MonotonicNow();
  std::shared_ptr<GInputStream> stream;
  std::string body;
  bool timed_out = false;
  try {
    ui::Future<std::shared_ptr<GInputStream>> sent =
        ui::Timeout(Send(session.get(), message.get(), cancel.get()),
                    std::min(request.headersLimit, request.totalLimit));
    stream = co_await sent;
    while (true) {
      // Each read gets only what is left of the total, so many slow chunks cannot stretch the
      // exchange. By default, if the headers take 20 s of their 30, the whole body has 40 s.
      ui::Future<std::shared_ptr<GBytes>> read =
          ui::Timeout(Read(stream.get(), cancel.get()), Remaining(start, request.totalLimit));
      const std::shared_ptr<GBytes> chunk = co_await read;
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
      if (size == 0) break;
      // Checked before appending, so the body never grows past the limit. With the default of
      // 2097152, 32 full chunks of 65536 bytes just fit and one more byte fails.
      if (body.size() + size > request.maxBodyBytes) {
        throw HttpsError(HttpsError::Kind::kBodyTooLarge, "response body too large");
      }
      body.append(data, size);
    }
  } catch (const ui::TimeoutError&) {
    timed_out = true;
  }
  if (timed_out) throw HttpsError(HttpsError::Kind::kTimedOut, "request timed out");
  // Any status counts as an answer: a 404 is returned here, not thrown.
  co_return HttpsResponse{static_cast<int>(soup_message_get_status(message.get())),
                          std::move(body)};
}

}  // namespace

HttpsError::HttpsError(Kind kind, std::string message)
    : AppError(kind == Kind::kTimedOut       ? "network_timeout"
               : kind == Kind::kBodyTooLarge ? "response_too_large"
                                             : "network_unavailable",
               std::move(message)),
      kind_(kind) {}

HttpsClient::HttpsClient(HttpsClientOptions options) {
  // libsoup takes whole seconds, so a fraction is dropped: 1500 ms becomes 1.
  const auto idle = static_cast<guint>(
      std::chrono::duration_cast<std::chrono::seconds>(options.idleTimeout).count());
  ObjectPtr<GSocketConnectable> connect_to;
  if (options.connectTo) {
    // 443 is only the default: "localhost:8443" keeps its own port.
    connect_to.reset(g_network_address_parse(options.connectTo->c_str(), 443, nullptr));
  }
  session_ = soup_session_new_with_options("user-agent", options.userAgent.c_str(), "idle-timeout",
                                           idle, "remote-connectable", connect_to.get(), nullptr);
  if (options.caFile) {
    GError* error = nullptr;
    ObjectPtr<GTlsDatabase> database(g_tls_file_database_new(options.caFile->c_str(), &error));
    if (error) g_error_free(error);
    // A file that cannot be read leaves no database, and without one no certificate is trusted:
    // never the system's in its place.
    soup_session_set_tls_database(session_, database.get());
  }
}

HttpsClient::~HttpsClient() { Close(); }

void HttpsClient::Close() {
  // The pointer is cleared as the reference is given up, so a second Close, or the destructor
  // after one, does nothing.
  if (session_ != nullptr) g_object_unref(std::exchange(session_, nullptr));
}

ui::Future<HttpsResponse> HttpsClient::Fetch(HttpsRequest request) {
  // Running exchanges keep the session alive through this reference. After Close there is none to
  // take, and Exchange fails with "client closed".
  ObjectPtr<SoupSession> session(session_ ? SOUP_SESSION(g_object_ref(session_)) : nullptr);
  return Exchange(std::move(session), std::move(request));
}

}  // namespace lumitrove::app
