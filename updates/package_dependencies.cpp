/*
 * Decides whether the packages installed now satisfy what a package file declares, and words the
 * refusal when they do not. CheckPackageDependencies verifies both dpkg tools, reads the package's
 * two dependency fields through one, lists the installed packages through the other, and hands
 * both texts to UnmetDependencies. That splits the fields into clauses and alternatives and
 * compares versions by Debian's rules. The parsers work on string views into the caller's text, so
 * that text must outlive them; what leaves them as a result is copied into strings. Whatever
 * cannot be read or parsed counts against the install, not for it.
 */
#include "updates/package_dependencies.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/child_process.h"
#include "base/text.h"
#include "common/installed_executable.h"
#include "updates/messages.h"

namespace lumitrove::updates {

using base::Error;
using base::Status;

namespace {

constexpr auto kToolDeadline = std::chrono::seconds(30);
// A package's control fields are a few kilobytes; a system's package list some hundreds.
constexpr std::size_t kMaxFields = 256 * 1024;
constexpr std::size_t kMaxListing = 32 * 1024 * 1024;
// The refusal names this many clauses at most; the message stays short enough to show.
constexpr std::size_t kNamedClauses = 8;

std::string_view Trim(std::string_view text) { return base::TrimAscii(text, " \t\n\r"); }

// Returns at least one part, and keeps empty ones: "a,,b" gives "a", "" and "b", so callers skip
// blanks themselves. The parts are trimmed views into the text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(Trim(text.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The weight of one character in the non-digit parts: "~" before everything, even the end;
// letters before the other characters.
int Order(char c) {
  // A digit weighs the same as the end of the text, so a non-digit run compares alike whether a
  // number or nothing follows it.
  if (IsDigit(c)) return 0;
  if (IsAlpha(c)) return c;
  if (c == '~') return -1;
  // The offset lifts punctuation above the letters: "+" is 43 + 256 = 299, while "z" is 122.
  if (c != '\0') return c + 256;
  return 0;
}

// Walks both texts in turns, a non-digit run by character weight and then a digit run by value,
// until one differs. Only the sign of the result has a meaning.
int CompareFragment(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    int first_diff = 0;
    while ((i < a.size() && !IsDigit(a[i])) || (j < b.size() && !IsDigit(b[j]))) {
      const int ac = Order(i < a.size() ? a[i] : '\0');
      const int bc = Order(j < b.size() ? b[j] : '\0');
      if (ac != bc) return ac - bc;
      ++i;
      ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    // Numbers are compared as text, so their length cannot overflow an integer. With leading zeros
    // gone, the longer run is the greater, and the first differing digit counts only between runs
    // of equal length. For "10" against "9" first_diff is negative, but the digit left over in the
    // first makes the result 1.
    while (i < a.size() && IsDigit(a[i]) && j < b.size() && IsDigit(b[j])) {
      if (first_diff == 0) first_diff = a[i] - b[j];
      ++i;
      ++j;
    }
    if (i < a.size() && IsDigit(a[i])) return 1;
    if (j < b.size() && IsDigit(b[j])) return -1;
    if (first_diff != 0) return first_diff;
  }
  return 0;
}

struct Version {
  unsigned long epoch = 0;
  std::string_view upstream;
  std::string_view revision;
};

// A version without a colon has epoch 0, and one without a hyphen has an empty revision, which
// sorts before "9": "2.36" comes before "2.36-9".
Version SplitVersion(std::string_view text) {
  Version v;
  if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    for (char c : text.substr(0, colon)) {
      // The cap is applied after each digit, so a long epoch stays at 2^31 at most instead of
      // growing with its length.
      if (IsDigit(c))
        v.epoch = std::min(v.epoch * 10 + static_cast<unsigned long>(c - '0'), 1ul << 31);
    }
    text.remove_prefix(colon + 1);
  }
  // The last hyphen separates the revision, because the upstream part may contain hyphens:
  // "1.2-3-4" is upstream "1.2-3" with revision "4".
  if (std::size_t dash = text.rfind('-'); dash != std::string_view::npos) {
    v.revision = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  v.upstream = text;
  return v;
}

// One alternative of a clause: "name[:arch] [(op version)]", with any architecture list or
// build profile (never in a binary package's fields) ignored.
struct Relation {
  std::string_view name;
  std::string_view op;  // empty: any version
  std::string_view version;
};

// Reads "libc6:any (>= 2.30)" as name "libc6", op ">=" and version "2.30". An empty name, an
// unclosed parenthesis, an unknown operator or a missing version gives nothing.
std::optional<Relation> ParseRelation(std::string_view text) {
  Relation r;
  std::size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '(' && text[end] != '[' &&
         text[end] != '<') {
    ++end;
  }
  r.name = text.substr(0, end);
  if (std::size_t colon = r.name.find(':'); colon != std::string_view::npos) {
    r.name = r.name.substr(0, colon);
  }
  if (r.name.empty()) return std::nullopt;
  std::string_view rest = Trim(text.substr(end));
  if (!rest.empty() && rest.front() == '(') {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = Trim(rest.substr(1, close - 1));
    // The operator ends at the first other character, so "(>=2.0)" without a space is read too.
    std::size_t op_end = 0;
    while (op_end < inner.size() &&
           (inner[op_end] == '<' || inner[op_end] == '>' || inner[op_end] == '=')) {
      ++op_end;
    }
    r.op = inner.substr(0, op_end);
    r.version = Trim(inner.substr(op_end));
    static constexpr std::string_view kOps[] = {"<<", "<=", "=", ">=", ">>", "<", ">"};
    // Parentheses without an operator, as in "(2.0)", must fail here: an empty op would later pass
    // for "any version".
    if (std::find(std::begin(kOps), std::end(kOps), r.op) == std::end(kOps) || r.version.empty()) {
      return std::nullopt;
    }
  }
  return r;
}

bool VersionSatisfies(std::string_view have, const Relation& want) {
  if (want.op.empty()) return true;
  const int c = CompareDebianVersions(have, want.version);
  if (want.op == "<<") return c < 0;
  // The single "<" and ">" are Debian's old spellings and include equality, unlike "<<" and ">>".
  if (want.op == "<=" || want.op == "<") return c <= 0;
  if (want.op == "=") return c == 0;
  if (want.op == ">=" || want.op == ">") return c >= 0;
  return c > 0;  // ">>"
}

bool Satisfied(const Relation& want, const std::vector<InstalledPackage>& installed) {
  for (const InstalledPackage& p : installed) {
    // A package of the right name but the wrong version does not end the search, since another one
    // may still provide the name.
    if (p.name == want.name && VersionSatisfies(p.version, want)) return true;
    if (p.provides.empty()) continue;
    for (std::string_view provided : Split(p.provides, ',')) {
      std::optional<Relation> given = ParseRelation(provided);
      if (!given || given->name != want.name) continue;
      // A versioned dependency is met only by a provider that names its version.
      if (want.op.empty()) return true;
      if (given->op == "=" && VersionSatisfies(given->version, want)) return true;
    }
  }
  return false;
}

Error Uncheckable() { return Error::User("installer_failed", messages::kPackageUncheckable); }

// The output of one tool, or nothing when it fails, says too much or runs out of time.
std::optional<std::string> ToolOutput(const base::Context& ctx, std::vector<std::string> argv,
                                      std::size_t limit) {
  std::string out;
  base::ChildOptions launch;
  launch.argv = std::move(argv);
  launch.death_signal = SIGTERM;
  // Keeps one byte more than the limit, so that output of exactly the limit passes and anything
  // longer shows up in the size test below.
  launch.out = base::KeepFirst(&out, limit + 1);
  auto exit = base::RunChild(ctx.WithTimeout(kToolDeadline), std::move(launch));
  if (!exit || !exit->Succeeded() || out.size() > limit) return std::nullopt;
  return out;
}

// The clauses of the fields that dpkg-deb --field printed as "Pre-Depends: ..." and
// "Depends: ..." lines (it folds a field's continuation lines; any left join their field).
std::string FieldValues(std::string_view fields) {
  std::string values;
  for (std::string_view line : Split(fields, '\n')) {
    for (std::string_view name : {"Pre-Depends:", "Depends:"}) {
      if (line.substr(0, name.size()) == name) {
        line = Trim(line.substr(name.size()));
        // Without the comma, the first clause of one field would run into the last of the other:
        // in "dpkg libc6 (>= 2.0)" ParseRelation would see only "dpkg" and the need for libc6
        // would be lost. With it, the two fields become " dpkg, libc6 (>= 2.0)".
        if (!values.empty() && !line.empty()) values += ",";
        break;
      }
    }
    if (!line.empty()) {
      values += ' ';
      values += line;
    }
  }
  return values;
}

}  // namespace

int CompareDebianVersions(std::string_view a, std::string_view b) {
  const Version x = SplitVersion(a);
  const Version y = SplitVersion(b);
  if (x.epoch != y.epoch) return x.epoch < y.epoch ? -1 : 1;
  if (int c = CompareFragment(x.upstream, y.upstream); c != 0) return c;
  return CompareFragment(x.revision, y.revision);
}

std::vector<std::string> UnmetDependencies(std::string_view depends,
                                           const std::vector<InstalledPackage>& installed) {
  std::vector<std::string> unmet;
  if (Trim(depends).empty()) return unmet;
  for (std::string_view clause : Split(depends, ',')) {
    if (clause.empty()) continue;
    bool met = false;
    for (std::string_view alternative : Split(clause, '|')) {
      std::optional<Relation> want = ParseRelation(alternative);
      // An alternative that cannot be parsed fails alone; another one in the clause can still meet
      // it.
      if (want && Satisfied(*want, installed)) {
        met = true;
        break;
      }
    }
    if (!met) unmet.emplace_back(clause);
  }
  return unmet;
}

std::vector<InstalledPackage> ParseInstalledPackages(std::string_view listing) {
  std::vector<InstalledPackage> packages;
  for (std::string_view line : Split(listing, '\n')) {
    std::vector<std::string_view> columns = Split(line, '\t');
    // Also drops the empty part after the listing's final newline.
    if (columns.size() < 3) continue;
    // The abbreviation's second letter is the state: "i" for installed (and configured).
    if (columns[0].size() < 2 || columns[0][1] != 'i') continue;
    // Split trims each line, so an empty Provides loses its tab along with its column; three
    // columns are therefore a normal entry that provides nothing.
    packages.push_back({std::string(columns[1]), std::string(columns[2]),
                        columns.size() > 3 ? std::string(columns[3]) : std::string()});
  }
  return packages;
}

Status CheckPackageDependencies(const base::Context& ctx, const std::string& package,
                                const DependencyTools& tools) {
  // Both tools are checked before either runs.
  if (!common::VerifyInstalledExecutable(tools.dpkg_deb) ||
      !common::VerifyInstalledExecutable(tools.dpkg_query)) {
    return Uncheckable();
  }
  auto fields = ToolOutput(
      ctx, {tools.dpkg_deb, "--field", "--", package, "Pre-Depends", "Depends"}, kMaxFields);
  if (!fields) return Uncheckable();
  const std::string depends = FieldValues(*fields);
  // A package that declares nothing is accepted without listing the system's packages.
  if (Trim(depends).empty()) return base::Ok();
  auto listing = ToolOutput(
      ctx,
      {tools.dpkg_query, "-W", "-f", "${db:Status-Abbrev}\t${Package}\t${Version}\t${Provides}\n"},
      kMaxListing);
  if (!listing) return Uncheckable();
  const std::vector<std::string> unmet =
      UnmetDependencies(depends, ParseInstalledPackages(*listing));
  if (unmet.empty()) return base::Ok();
  std::string named;
  for (std::size_t i = 0; i < unmet.size() && i < kNamedClauses; ++i) {
    if (i > 0) named += ", ";
    named += unmet[i];
  }
  // Nine unmet clauses are shown as the first eight and an ellipsis, so the reader knows the list
  // goes on.
  if (unmet.size() > kNamedClauses) named += ", …";
  return Error::User("installer_failed", std::string(messages::kDependenciesMissingBefore) + named +
                                             messages::kDependenciesMissingAfter);
}

}  // namespace lumitrove::updates
