/*
 * Plays an HTTPS service for tests from canned responses, without a network. Clients made by the
 * factory share one state with the fake: Fetch records the request, copies the response set for
 * its URL into a transfer and posts the delivery to the current scheduler. A held response stops
 * before its first chunk or after a given number of them, and goes on when the test releases its
 * URL. Closing a client fails the transfers it still has waiting.
 */
#include "app/core/testing/fake_update_https.h"

#include <algorithm>
#include <utility>

#include "ui/async/scheduler.h"

namespace lumitrove::app::testing {

// Held through shared_ptr by the fake, its factories and its clients, so a client may outlive the
// fake that made it.
struct FakeUpdateHttps::State {
  struct Transfer {
    std::string url;
    HttpsHandlers handlers;
    ui::Completer<HttpsOutcome> done;
    FakeUpdateHttpsResponse response;
    // Only compared with a client's address to find its transfers; not dereferenced.
    const void* client = nullptr;
    // What the handlers were given so far, and whether they want more.
    bool head_given = false;
    // Also the index of the next chunk, so a stalled transfer resumes where it stopped. With three
    // chunks and a hold after one, the first delivery gives chunk 0 and Release() gives chunks 1
    // and 2, without a second head.
    std::size_t chunks_given = 0;
    bool going = true;
  };

  std::map<std::string, FakeUpdateHttpsResponse> responses;
  std::vector<HttpsRequest> requests;
  std::vector<std::shared_ptr<Transfer>> transfers;  // held or not yet delivered
  int open_clients = 0;

  // Gives the handlers the head (once) and the chunks before `until`; the transfer ends once
  // every chunk is given or a handler stops it.
  void Deliver(const std::shared_ptr<Transfer>& t, std::size_t until) {
    auto it = std::find(transfers.begin(), transfers.end(), t);
    if (it == transfers.end()) return;  // its client closed meanwhile
    // Taken off the list before the handlers run, so a handler that calls Release() or closes the
    // client cannot reach this transfer while it is being delivered.
    transfers.erase(it);
    const HttpsHead head{.status = t->response.status,
                         .content_length = t->response.content_length};
    const std::vector<std::string>& chunks = t->response.chunks;
    try {
      if (!t->head_given) {
        t->head_given = true;
        // A handler that is not set counts as agreeing to go on. A false from on_head means that
        // no chunk is given.
        t->going = !t->handlers.on_head || t->handlers.on_head(head);
      }
      for (; t->going && t->chunks_given < std::min(until, chunks.size()); ++t->chunks_given) {
        t->going = !t->handlers.on_body || t->handlers.on_body(chunks[t->chunks_given]);
      }
    } catch (...) {
      // What a handler throws becomes the error of the future, not an exception in the scheduler
      // or in Release().
      t->done.CompleteError(std::current_exception());
      return;
    }
    if (t->going && t->chunks_given < chunks.size()) {
      transfers.push_back(t);  // stalled part way: the rest waits for Release()
      return;
    }
    // The set error comes only after every chunk was taken. If a handler stopped earlier, the
    // future completes normally with stopped set.
    const HttpsOutcome outcome{.head = head, .stopped = !t->going};
    if (t->response.error && !outcome.stopped) {
      t->done.CompleteError(t->response.error);
    } else {
      t->done.Complete(outcome);
    }
  }
  void DeliverAll(const std::shared_ptr<Transfer>& t) { Deliver(t, t->response.chunks.size()); }
};

namespace {

class FakeClient final : public HttpsClient {
 public:
  explicit FakeClient(std::shared_ptr<FakeUpdateHttps::State> state) : state_(std::move(state)) {
    ++state_->open_clients;
  }
  // Each transfer is copied and erased before its future fails, so the copy keeps it alive and a
  // delivery posted earlier finds nothing to do.
  ~FakeClient() override {
    --state_->open_clients;
    // Like the real client: closing ends what it still runs.
    auto& transfers = state_->transfers;
    for (auto it = transfers.begin(); it != transfers.end();) {
      if ((*it)->client != this) {
        ++it;
        continue;
      }
      std::shared_ptr<FakeUpdateHttps::State::Transfer> t = *it;
      it = transfers.erase(it);
      t->done.CompleteError(std::make_exception_ptr(HttpsError("https_failed", "client closed")));
    }
  }

  ui::Future<HttpsOutcome> Fetch(HttpsRequest request, HttpsHandlers handlers) override {
    // Recorded before the lookup, so requests to URLs without a response are listed too.
    state_->requests.push_back(request);
    auto response = state_->responses.find(request.url);
    if (response == state_->responses.end()) {
      return ui::MakeFailedFuture<HttpsOutcome>(
          std::make_exception_ptr(HttpsError("https_failed", "unreachable")));
    }
    auto t = std::make_shared<FakeUpdateHttps::State::Transfer>();
    t->url = request.url;
    t->handlers = std::move(handlers);
    // A copy: a later Serve() for this URL does not change a transfer already begun.
    t->response = response->second;
    t->client = this;
    state_->transfers.push_back(t);
    // A hold with no chunks before it posts nothing, so even the head waits for Release().
    if (!t->response.held || t->response.chunks_before_hold > 0) {
      const std::size_t until =
          t->response.held ? t->response.chunks_before_hold : t->response.chunks.size();
      // The weak pointer keeps a posted delivery from extending the life of the state; if that is
      // gone, the task does nothing.
      ui::CurrentScheduler().Post([weak = std::weak_ptr<FakeUpdateHttps::State>(state_), t, until] {
        if (auto state = weak.lock()) state->Deliver(t, until);
      });
    }
    return t->done.future();
  }

 private:
  std::shared_ptr<FakeUpdateHttps::State> state_;
};

}  // namespace

FakeUpdateHttps::FakeUpdateHttps() : state_(std::make_shared<State>()) {}
FakeUpdateHttps::~FakeUpdateHttps() = default;

void FakeUpdateHttps::Serve(const std::string& url, FakeUpdateHttpsResponse response) {
  state_->responses[url] = std::move(response);
}

// Finishes the held transfers of this URL and tells whether there were any. The response stays
// held for later requests.
bool FakeUpdateHttps::Release(const std::string& url) {
  // Collected first because each delivery changes the list being walked.
  std::vector<std::shared_ptr<State::Transfer>> waiting;
  for (const auto& t : state_->transfers) {
    if (t->url == url && t->response.held) waiting.push_back(t);
  }
  for (const auto& t : waiting) state_->DeliverAll(t);
  return !waiting.empty();
}

// Captures the state and not the fake itself, so the factory stays usable after the fake is
// destroyed.
HttpsClientFactory FakeUpdateHttps::factory() {
  return [state = state_]() -> std::unique_ptr<HttpsClient> {
    return std::make_unique<FakeClient>(state);
  };
}

const std::vector<HttpsRequest>& FakeUpdateHttps::requests() const { return state_->requests; }

int FakeUpdateHttps::open_clients() const { return state_->open_clients; }

}  // namespace lumitrove::app::testing
