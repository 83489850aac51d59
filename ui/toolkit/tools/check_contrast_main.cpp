// Measures every text of the drawn screens against the pixels under it and fails on a text
// that does not stand out enough, unless the allow list accepts it, and on an allow list line
// that accepts nothing any more.
//   lumitrove-check-contrast --screens DIR [--allow FILE] [--write-baseline FILE]
// DIR holds, for each state, <name>.layout with <name>.png, <name>.under.png and
// <name>.marked.png, as the screen renderer writes them with --layout. --write-baseline writes
// an allow list that accepts today's failures, keeping the lines of --allow that still match.

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/toolkit/tools/contrast_check.h"

namespace {

using namespace lumitrove::ui::contrast;
namespace fs = std::filesystem;

using SurfaceRef = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

struct Checked {
  ReportedText text;
  Measurement measurement;
};

struct StateResult {
  std::string name;
  std::string error;
  std::vector<Checked> texts;
};

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

SurfaceRef LoadPng(const fs::path& path) {
  SurfaceRef s(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    return {nullptr, cairo_surface_destroy};
  return s;
}

void CheckState(const fs::path& stem, StateResult& result) {
  std::string report;
  if (!ReadFile(stem.string() + ".layout", report)) {
    result.error = "cannot read the layout report";
    return;
  }
  auto layout = ParseLayout(report);
  if (!layout.ok()) {
    result.error = layout.error().text();
    return;
  }
  SurfaceRef shown = LoadPng(stem.string() + ".png");
  SurfaceRef under = LoadPng(stem.string() + ".under.png");
  SurfaceRef marked = LoadPng(stem.string() + ".marked.png");
  if (!shown || !under || !marked) {
    result.error = "cannot read its three pictures";
    return;
  }
  const int w = cairo_image_surface_get_width(shown.get());
  const int h = cairo_image_surface_get_height(shown.get());
  for (cairo_surface_t* s : {under.get(), marked.get()}) {
    if (cairo_image_surface_get_width(s) != w || cairo_image_surface_get_height(s) != h) {
      result.error = "its pictures differ in size";
      return;
    }
  }
  const Pictures pictures{shown.get(), under.get(), marked.get()};
  // The report lists the texts in the order they are painted.
  std::vector<lumitrove::ui::Rect> later;
  for (auto text = layout->texts.rbegin(); text != layout->texts.rend(); ++text) {
    result.texts.push_back({*text, Measure(*text, layout->device_scale, pictures, later)});
    later.push_back(text->rect);
  }
  std::reverse(result.texts.begin(), result.texts.end());
}

std::string Describe(const std::string& state, const Checked& c) {
  char line[256];
  std::snprintf(line, sizeof line, "\t%.0f %.0f %.0f %.0f\t%08X\t%.2f (median %.2f) < %.1f",
                c.text.rect.left, c.text.rect.top, c.text.rect.width(), c.text.rect.height(),
                c.text.color.argb(), c.measurement.low, c.measurement.median,
                c.measurement.required);
  return state + '\t' + c.text.value + line;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s --screens DIR [--allow FILE] [--write-baseline FILE]\n", program);
  return 2;
}

struct Options {
  std::string screens;
  std::string allow_path;
  std::string baseline_path;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screens" && i + 1 < argc) {
      options.screens = argv[++i];
    } else if (arg == "--allow" && i + 1 < argc) {
      options.allow_path = argv[++i];
    } else if (arg == "--write-baseline" && i + 1 < argc) {
      options.baseline_path = argv[++i];
    } else {
      return false;
    }
  }
  return !options.screens.empty();
}

// The allow list's lines and its comments, which head a baseline written from it; false, said
// on stderr, when it cannot be read.
bool ReadAllowList(const std::string& path, std::vector<Allowance>& allowed,
                   std::string& comments) {
  std::string contents;
  if (!ReadFile(path, contents)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  auto list = ParseAllowList(contents);
  if (!list.ok()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), list.error().text().c_str());
    return false;
  }
  allowed = std::move(*list);
  std::istringstream lines(contents);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '#') comments += line + '\n';
  }
  return true;
}

// One result for each layout report under `screens`, by name; false, said on stderr, when the
// directory cannot be read or holds none.
bool FindStates(const std::string& screens, std::vector<StateResult>& results) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(screens, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".layout") {
      std::string name = fs::relative(it->path(), screens).replace_extension().string();
      results.push_back({std::move(name), {}, {}});
    }
  }
  if (ec) {
    std::fprintf(stderr, "cannot read %s: %s\n", screens.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(results.begin(), results.end(),
            [](const StateResult& a, const StateResult& b) { return a.name < b.name; });
  if (results.empty()) {
    std::fprintf(stderr, "no layout reports under %s\n", screens.c_str());
    return false;
  }
  return true;
}

// Checks every state, on as many threads as there are cores.
void CheckStates(const std::string& screens, std::vector<StateResult>& results) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                           static_cast<unsigned>(results.size())));
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < results.size();) {
        CheckState(fs::path(screens) / results[i].name, results[i]);
      }
    });
  }
  for (std::thread& w : workers) w.join();
}

// What the measured texts come to against the allow list.
struct Judgement {
  int measured = 0;
  int failing = 0;
  int exempt = 0;
  int unreadable = 0;
  std::vector<bool> used;             // by allow list line
  std::vector<std::string> baseline;  // the allow list that accepts today's failures
};

std::string AllowLineOf(const Allowance& a) {
  return AllowLine(a.states, {.value = a.value, .color = a.color}, a.why);
}

// Prints each state that could not be read and each failing text no allow list line accepts.
Judgement Judge(const std::vector<StateResult>& results, const std::vector<Allowance>& allowed) {
  Judgement j;
  j.used.assign(allowed.size(), false);
  std::set<std::string> baseline_seen;
  auto keep = [&](const std::string& line) {
    if (baseline_seen.insert(line).second) j.baseline.push_back(line);
  };
  for (const StateResult& state : results) {
    if (!state.error.empty()) {
      std::printf("%s: %s\n", state.name.c_str(), state.error.c_str());
      ++j.unreadable;
      continue;
    }
    for (const Checked& c : state.texts) {
      const Verdict v = c.measurement.verdict;
      j.measured += v != Verdict::kNotShown;
      j.exempt += v == Verdict::kExempt;
      if (v != Verdict::kFails) continue;
      auto accepting = std::find_if(allowed.begin(), allowed.end(), [&](const Allowance& a) {
        return Allows(a, state.name, c.text);
      });
      if (accepting != allowed.end()) {
        j.used[accepting - allowed.begin()] = true;
        keep(AllowLineOf(*accepting));
        continue;
      }
      ++j.failing;
      std::printf("%s\n", Describe(state.name, c).c_str());
      keep(AllowLine(state.name, c.text, "not yet mended"));
    }
  }
  return j;
}

bool WriteBaseline(const std::string& path, const std::string& comments,
                   const std::vector<std::string>& baseline) {
  std::ofstream out(path);
  out << (comments.empty() ? "# colour<TAB>text<TAB>state glob<TAB>why\n" : comments);
  for (const std::string& line : baseline) out << line << '\n';
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage(argv[0]);
  std::vector<Allowance> allowed;
  std::string comments;
  if (!options.allow_path.empty() && !ReadAllowList(options.allow_path, allowed, comments)) {
    return 2;
  }
  std::vector<StateResult> results;
  if (!FindStates(options.screens, results)) return 2;
  CheckStates(options.screens, results);

  const Judgement j = Judge(results, allowed);
  int stale = 0;
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (j.used[i]) continue;
    ++stale;
    std::printf("%s:%d accepts nothing any more: %s\n", options.allow_path.c_str(), allowed[i].line,
                AllowLineOf(allowed[i]).c_str());
  }
  std::printf(
      "%zu states, %d texts measured (%d inactive, under a barrier or mostly covered), %d failing "
      "beyond the allow list, %d allow list lines unused\n",
      results.size(), j.measured, j.exempt, j.failing, stale);

  if (!options.baseline_path.empty()) {
    if (!WriteBaseline(options.baseline_path, comments, j.baseline)) return 2;
    return j.unreadable == 0 ? 0 : 1;
  }
  return j.failing == 0 && stale == 0 && j.unreadable == 0 ? 0 : 1;
}
