// A stand-in application library for the host's window tests. It runs the steps of
// $LUMITROVE_TEST_APP_DIR/script (one JSON object a line) one after another and writes what it
// sees, a JSON object a line, to $LUMITROVE_TEST_APP_DIR/log:
//   {"call": [channel, method], "args": ...}  invokes; logs {"answer": step, "kind", ...}
//   {"listen": channel}                       listens; logs {"listened": kind}, {"event": v}
//   {"first_frame": true}                     reports the first frame
//   {"wait_signal": true}                     logs {"waiting": step}, goes on at SIGUSR1
//   {"wait_events": n}                        goes on once n events have arrived
// Arguments are plain JSON; {"$f32": [...]} stands for a float32 list, which JSON cannot say.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/engine/app_entry.h"
#include "ui/engine/app_messenger.h"
#include "ui/engine/event_channel.h"
#include "ui/engine/method_channel.h"

namespace {

using lumitrove::ui::MethodResult;
using lumitrove::ui::Value;
using nlohmann::json;

json ToJson(const Value& v) {
  using Kind = Value::Kind;
  switch (v.kind()) {
    case Kind::kNull:
      return nullptr;
    case Kind::kBool:
      return *v.AsBool();
    case Kind::kInt:
      return *v.AsInt();
    case Kind::kDouble:
      return *v.AsDouble();
    case Kind::kString:
      return *v.AsString();
    case Kind::kList: {
      json out = json::array();
      for (const Value& m : *v.AsList()) out.push_back(ToJson(m));
      return out;
    }
    case Kind::kMap: {
      json out = json::object();
      // JSON keys must be strings, so any other key becomes "?"; two such keys in one map share
      // that entry and the later value wins.
      for (const auto& [k, m] : *v.AsMap()) out[k.AsString() ? *k.AsString() : "?"] = ToJson(m);
      return out;
    }
    default:
      return "<other kind>";
  }
}

// The $f32 test comes first because such an object would otherwise become an ordinary map:
// {"$f32": [1.0]} gives a float vector of one element, {"a": 1} a map.
Value FromJson(const json& j) {
  if (j.is_object() && j.contains("$f32")) {
    std::vector<float> list;
    for (const auto& f : j["$f32"]) list.push_back(f.get<float>());
    return Value(std::move(list));
  }
  if (j.is_null()) return Value();
  if (j.is_boolean()) return Value(j.get<bool>());
  // is_number() also holds for integers, so they are tested first: 1 becomes an int64_t, 1.0 a
  // double.
  if (j.is_number_integer()) return Value(j.get<int64_t>());
  if (j.is_number()) return Value(j.get<double>());
  if (j.is_string()) return Value(j.get<std::string>());
  if (j.is_array()) {
    lumitrove::ui::ValueList list;
    for (const auto& m : j) list.push_back(FromJson(m));
    return Value(std::move(list));
  }
  lumitrove::ui::ValueMap map;
  for (const auto& [k, m] : j.items()) map.emplace_back(Value(k), FromJson(m));
  return Value(std::move(map));
}

const char* KindName(MethodResult::Kind kind) {
  switch (kind) {
    case MethodResult::Kind::kSuccess:
      return "success";
    case MethodResult::Kind::kError:
      return "error";
    case MethodResult::Kind::kNotImplemented:
      return "not_implemented";
    case MethodResult::Kind::kFailed:
      return "failed";
  }
  return "?";
}

// Runs the script as a loop that can be left and entered again: Next() executes steps until a wait
// step returns to the GLib main loop, and Resume() or the event callback calls Next() once more.
// Calls do not hold the loop up, so their answers can arrive during later steps or in another
// order.
class TestApp {
 public:
  explicit TestApp(const LumitroveAppHost* host) : host_(host), messenger_(*host) {
    std::string dir = std::getenv("LUMITROVE_TEST_APP_DIR");
    log_.open(dir + "/log", std::ios::app);
    std::ifstream script(dir + "/script");
    for (std::string line; std::getline(script, line);) {
      // Blank lines take no step number; the numbers in the log count the parsed steps from 0.
      if (!line.empty()) steps_.push_back(json::parse(line));
    }
  }

  void Start() {
    Log({{"start",
          {{"api_version", host_->api_version},
           {"asset_dir", host_->asset_dir},
           {"container", GTK_IS_CONTAINER(host_->container) != 0}}}});
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(host_->container), area);
    gtk_widget_show(area);
    // Installed before the first step, since SIGUSR1 would by default end the process. GLib runs
    // the callback from the main loop, not inside the signal handler, so it may write the log and
    // run steps. G_SOURCE_CONTINUE keeps it for later signals.
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer self) -> gboolean {
          static_cast<TestApp*>(self)->Resume();
          return G_SOURCE_CONTINUE;
        },
        this);
    Next();
  }

 private:
  // endl flushes each line, so another process can read it at once and it outlasts a kill.
  void Log(const json& line) { log_ << line.dump() << std::endl; }

  // A signal that comes while no wait_signal step is pending is dropped, not saved for a later
  // one.
  void Resume() {
    if (waiting_signal_) {
      waiting_signal_ = false;
      Next();
    }
  }

  void Next() {
    while (step_ < steps_.size()) {
      const json& s = steps_[step_];
      // step_ moves on before the step runs, so the Next() that ends a wait starts after the wait
      // step; index keeps the number for the log.
      size_t index = step_++;
      if (s.contains("call")) {
        // The callback holds a reference to the channel, which keeps it alive past this iteration,
        // until the callback is destroyed.
        auto channel = std::make_shared<lumitrove::ui::MethodChannel>(messenger_, s["call"][0]);
        Value args = s.contains("args") ? FromJson(s["args"]) : Value();
        channel->InvokeMethod(s["call"][1], std::move(args),
                              [this, index, channel](MethodResult r) {
                                json line = {{"answer", index}, {"kind", KindName(r.kind())}};
                                if (r.ok()) line["value"] = ToJson(r.value());
                                if (r.kind() == MethodResult::Kind::kError) {
                                  line["code"] = r.error().code;
                                  line["message"] = r.error().message;
                                  line["details_null"] = r.error().details.is_null();
                                }
                                Log(line);
                              });
      } else if (s.contains("listen")) {
        events_ = std::make_unique<lumitrove::ui::EventChannel>(messenger_, s["listen"]);
        events_->Listen(Value(), {.on_event =
                                      [this](const Value& v) {
                                        ++event_count_;
                                        Log({{"event", ToJson(v)}});
                                        if (waiting_events_ && event_count_ >= *waiting_events_) {
                                          // Reset first: Next() may reach another wait_events
                                          // step, and the count that step sets must not be wiped
                                          // afterwards.
                                          waiting_events_.reset();
                                          Next();
                                        }
                                      },
                                  .on_listen =
                                      [this](const MethodResult& r) {
                                        Log({{"listened", KindName(r.kind())}});
                                      }});
      } else if (s.contains("first_frame")) {
        host_->first_frame(host_->messenger);
      } else if (s.contains("wait_signal")) {
        waiting_signal_ = true;
        Log({{"waiting", index}});
        return;
      } else if (s.contains("wait_events")) {
        // The count covers all events so far, not those since this step: with two already in, a
        // wait for 2 goes on at once, while a wait for 3 returns and the third event resumes the
        // script.
        if (event_count_ < s["wait_events"].get<int>()) {
          waiting_events_ = s["wait_events"].get<int>();
          return;
        }
      }
    }
  }

  // Kept as a pointer, so the host's struct must stay valid after lumitrove_app_start returns.
  const LumitroveAppHost* host_;
  lumitrove::ui::AppMessenger messenger_;
  std::ofstream log_;
  std::vector<json> steps_;
  size_t step_ = 0;
  bool waiting_signal_ = false;
  std::optional<int> waiting_events_;
  int event_count_ = 0;
  std::unique_ptr<lumitrove::ui::EventChannel> events_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int lumitrove_app_start(
    const LumitroveAppHost* host) {
  // Checked before TestApp reads any other field; on a mismatch nothing is started and the host
  // gets 1.
  if (host->api_version != LUMITROVE_APP_API_VERSION) return 1;
  // Lives as long as the process, like a real application.
  static TestApp app(host);
  app.Start();
  return 0;
}
