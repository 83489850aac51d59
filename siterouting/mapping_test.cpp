/*
 * Tests OpenMapping and Mapping against a real journal file in a temporary directory. Many cases
 * write raw bytes, open them and compare both the result and the bytes left on disk, since a
 * refusal must change nothing and a repair must change only the torn part. Record and Journal
 * spell the lines out by hand instead of calling EncodeRecordLine, so a change of the written
 * format shows up as a mismatch. They do take the CRC from RecordCrc, whose values are pinned
 * separately by literals.
 */
#include "siterouting/mapping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rigs/rig.h"

namespace lumitrove::siterouting {
namespace {

using ip::IpAddress;

const std::string kHeader = "{\"version\":2}\n";

// The CRC matches whatever the index and domain are, so a line with Example.com or localhost
// passes the check value and fails on the domain, as its case intends.
std::string Record(std::uint32_t i, const std::string& domain) {
  return "{\"i\":" + std::to_string(i) + ",\"domain\":\"" + domain +
         "\",\"crc\":" + std::to_string(RecordCrc(i, domain)) + "}\n";
}

std::string Journal(const std::vector<std::string>& domains) {
  std::string out = kHeader;
  for (std::size_t i = 0; i < domains.size(); ++i) out += Record(i + 1, domains[i]);
  return out;
}

std::string DomainNumber(std::size_t n) { return "d" + std::to_string(n) + ".example"; }

IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

class MappingTest : public testing::Test {
 protected:
  std::string ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& content) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }
  std::shared_ptr<Mapping> MustOpen() const {
    base::Result<std::shared_ptr<Mapping>> m = OpenMapping(path_);
    EXPECT_TRUE(m.ok()) << m.error().text();
    // ASSERT macros need a void function, so a failure is recorded here and a null pointer tells
    // the caller to stop.
    return m.ok() ? *m : nullptr;
  }

  rigs::TempDir dir_;
  // Uses dir_, which must stay declared before it, as members are initialized in that order.
  std::string path_ = dir_.File("site-map-v2.jsonl");
};

// The values are literals, so a change of byte order or input shows here; journals already written
// would then no longer open.
TEST_F(MappingTest, CheckValuesMatchTheJournalFormat) {
  EXPECT_EQ(RecordCrc(1, "example.com"), 2433462493u);
  EXPECT_EQ(RecordCrc(2, "xn--e1afmkfd.xn--p1ai"), 251630805u);
}

TEST_F(MappingTest, MissingJournalIsCreatedPrivateAndReopensEmpty) {
  ASSERT_NE(MustOpen(), nullptr);
  EXPECT_EQ(ReadFile(), kHeader);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // This open takes the other path: the file exists and holds the header alone, so ParseRecords
  // gets empty text and yields no domains.
  auto again = MustOpen();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->size(), 0u);
}

TEST_F(MappingTest, AllocatesOnceAndFindsTheDomainAfterRestart) {
  auto m = MustOpen();
  ASSERT_NE(m, nullptr);
  // The final dot and the capitals vanish in NormalizeDomain, so the later call with example.com
  // finds the same entry.
  auto first = m->Allocate("Example.COM.");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->v4.ToString(), "198.18.0.1");
  EXPECT_EQ(first->v6.ToString(), "fd7a:115c:a1e0::1");
  const std::string journal = kHeader + "{\"i\":1,\"domain\":\"example.com\",\"crc\":2433462493}\n";
  EXPECT_EQ(ReadFile(), journal);

  auto again = m->Allocate("example.com");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->v4, first->v4);
  EXPECT_EQ(ReadFile(), journal);  // nothing written

  auto second = m->Allocate("пример.рф");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->v4.ToString(), "198.18.0.2");
  EXPECT_EQ(ReadFile(),
            journal + "{\"i\":2,\"domain\":\"xn--e1afmkfd.xn--p1ai\",\"crc\":251630805}\n");

  auto refused = m->Allocate("localhost");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "domain requires a public suffix");

  m.reset();
  auto reopened = MustOpen();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->Domain(Ip("198.18.0.1")), "example.com");
  EXPECT_EQ(reopened->Domain(Ip("fd7a:115c:a1e0::2")), "xn--e1afmkfd.xn--p1ai");
  EXPECT_EQ(reopened->Domain(Ip("198.18.0.3")), std::nullopt);  // not assigned yet
  EXPECT_EQ(reopened->Domain(Ip("198.18.0.0")), std::nullopt);
  // Outside the range, although its last two octets would read as index 1.
  EXPECT_EQ(reopened->Domain(Ip("198.19.0.1")), std::nullopt);
  EXPECT_EQ(reopened->Domain(Ip("10.0.0.1")), std::nullopt);
  EXPECT_EQ(reopened->Domain(Ip("::ffff:198.18.0.1")), std::nullopt);
  // Taking only the low 16 bits would give index 1 and find example.com.
  EXPECT_EQ(reopened->Domain(Ip("fd7a:115c:a1e0::1:1")), std::nullopt);  // index 65537
}

TEST_F(MappingTest, RefusesDamageAndLeavesTheFileUntouched) {
  const std::string ok1 = Record(1, "example.com");
  // ok1 is 48 bytes with its line feed and the empty pad member adds 9, so 456 fillers give 47 + 9
  // + 456 = 512.
  const std::string pad(512 - ok1.size() + 1 - std::string(",\"pad\":\"\"").size(), 'x');
  // Drops the closing brace and line feed, then puts them back after the pad.
  std::string line512 = ok1.substr(0, ok1.size() - 2) + ",\"pad\":\"" + pad + "\"}\n";
  ASSERT_EQ(line512.size(), 513u);  // 512 bytes and the line feed
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // empty: accepted
  } cases[] = {
      {"other version", "{\"version\":3}\n", "invalid mapping file"},
      {"spaced header", "{\"version\": 2}\n" + ok1, "invalid mapping file"},
      {"not a header prefix", "{\"v", ""},  // a torn create: repaired, tested below
      {"garbage", "xx", "invalid mapping file"},
      {"out of sequence", kHeader + Record(1, "a.com") + Record(2, "b.com") + Record(4, "c.com"),
       "invalid mapping journal"},
      {"zero index", kHeader + Record(0, "a.com"), "invalid mapping journal"},
      {"wrong check value", kHeader + "{\"i\":1,\"domain\":\"example.com\",\"crc\":2433462494}\n",
       "invalid mapping journal"},
      {"not JSON", kHeader + "i=1 example.com\n", "invalid mapping journal"},
      {"text index", kHeader + "{\"i\":\"1\",\"domain\":\"example.com\",\"crc\":2433462493}\n",
       "invalid mapping journal"},
      {"empty line", kHeader + "\n", "invalid mapping journal"},
      {"line of 512 bytes", kHeader + line512, ""},
      {"line of 513 bytes",
       kHeader + line512.substr(0, line512.size() - 3) + "x" + line512.substr(line512.size() - 3),
       "invalid mapping journal"},
      {"keys in any order and case",
       kHeader + "{\"CRC\":2433462493,\"Domain\":\"example.com\",\"I\":1}\n", ""},
      {"upper-case domain", kHeader + Record(1, "Example.com"), "invalid mapping entry"},
      {"not a domain", kHeader + Record(1, "localhost"), "invalid mapping entry"},
      {"repeated domain", kHeader + Record(1, "a.com") + Record(2, "a.com"),
       "invalid mapping entry"},
      {"damage before a torn tail", kHeader + Record(1, "Bad.com") + "{\"i\":2",
       "invalid mapping entry"},
  };
  for (const Case& c : cases) {
    WriteFile(c.content);
    base::Result<std::shared_ptr<Mapping>> m = OpenMapping(path_);
    if (c.error.empty()) {
      EXPECT_TRUE(m.ok()) << c.name << ": " << m.error().text();
      continue;
    }
    ASSERT_FALSE(m.ok()) << c.name;
    EXPECT_EQ(m.error().text(), c.error) << c.name;
    // This also covers the damaged line before a torn tail: the error must come before the tail is
    // cut.
    EXPECT_EQ(ReadFile(), c.content) << c.name;
  }
}

TEST_F(MappingTest, RefusesBadPathsAndOversizedFiles) {
  for (const char* path : {"", "site-map-v2.jsonl", "./x"}) {
    base::Result<std::shared_ptr<Mapping>> m = OpenMapping(path);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text(), "absolute mapping path required");
  }
  WriteFile(kHeader);
  // Growing the file with truncate puts it one byte over the limit without writing 24 MiB. The
  // zeros after the header hold no line feed, so without the size test they would be cut off as a
  // torn record and the open would succeed.
  ASSERT_EQ(truncate(path_.c_str(), kMaxMappingFileBytes + 1), 0);
  base::Result<std::shared_ptr<Mapping>> m = OpenMapping(path_);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text(), "mapping file too large");
  EXPECT_EQ(std::filesystem::file_size(path_), kMaxMappingFileBytes + 1);
}

TEST_F(MappingTest, JournalBehindASymbolicLinkIsRefusedAndItsTargetUntouched) {
  // Whoever can place a link there must not point the root engine at a file of their choice.
  const std::string target = dir_.File("elsewhere.jsonl");
  // A valid journal, so only the link itself can cause the refusal.
  const std::string journal = Journal({"a.example"});
  std::ofstream(target, std::ios::binary) << journal;
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  base::Result<std::shared_ptr<Mapping>> m = OpenMapping(path_);
  ASSERT_FALSE(m.ok());
  // Compares the start only, as the rest of the text comes from errno.
  EXPECT_EQ(m.error().text().rfind("read mapping journal", 0), 0u) << m.error().text();
  std::ifstream in(target, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), journal);
}

TEST_F(MappingTest, TornAppendIsCutOffAndTheJournalGoesOn) {
  const std::string kept = kHeader + Record(1, "example.com");
  // The third piece is a whole record but for its line feed: its JSON and CRC are valid, yet it is
  // dropped. The 600 bytes show that the line length limit isn't applied to a torn tail.
  for (const std::string& torn :
       {std::string("{\"i\":2,\"domain\":\"b.co"), Record(2, "b.com").substr(0, 40),
        Record(2, "b.com").substr(0, Record(2, "b.com").size() - 1), std::string(600, 'z')}) {
    WriteFile(kept + torn);
    auto m = MustOpen();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size(), 1u);
    EXPECT_EQ(ReadFile(), kept);
    auto next = m->Allocate("c.com");
    ASSERT_TRUE(next.ok()) << next.error().text();
    // Index 2 is still free because the torn record was never handed out.
    EXPECT_EQ(next->v4.ToString(), "198.18.0.2");
    EXPECT_EQ(ReadFile(), kept + Record(2, "c.com"));
  }
}

TEST_F(MappingTest, TornCreateIsWrittenAnew) {
  // Lengths 0 to 13 run from an empty file to a header lacking only its line feed.
  for (std::size_t length = 0; length < kHeader.size(); ++length) {
    WriteFile(kHeader.substr(0, length));
    auto m = MustOpen();
    ASSERT_NE(m, nullptr) << length;
    EXPECT_EQ(m->size(), 0u);
    EXPECT_EQ(ReadFile(), kHeader) << length;
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mode is that of the file WriteNewJournal made, which the rename put in place of the old
    // one.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
}

TEST_F(MappingTest, FullJournalOfAllIndexes) {
  std::vector<std::string> domains;
  for (std::size_t n = 1; n <= kMaxMappingRecords; ++n) domains.push_back(DomainNumber(n));
  // Written in one go; filling it through Allocate would cost an fsync for each of the 65,534
  // records.
  WriteFile(Journal(domains));
  auto m = MustOpen();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->size(), kMaxMappingRecords);

  auto at256 = m->Allocate(DomainNumber(256));
  ASSERT_TRUE(at256.ok());
  // 256 is 1 * 256 + 0: the index fills the last two octets, and no address is skipped for ending
  // in 0.
  EXPECT_EQ(at256->v4.ToString(), "198.18.1.0");
  auto last = m->Allocate(DomainNumber(kMaxMappingRecords));
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->v4.ToString(), "198.18.255.254");
  EXPECT_EQ(last->v6.ToString(), "fd7a:115c:a1e0::fffe");
  EXPECT_EQ(m->Domain(Ip("198.18.255.254")), DomainNumber(kMaxMappingRecords));

  auto full = m->Allocate("one-more.example");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().text(), "mapping capacity reached");

  // This makes 65,535 records, one over the limit, which the count of line feeds alone refuses at
  // open.
  domains.push_back("one-more.example");
  const std::string over = Journal(domains);
  WriteFile(over);
  base::Result<std::shared_ptr<Mapping>> refused = OpenMapping(path_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "mapping capacity exceeded");
}

TEST_F(MappingTest, JournalRemovedWhileOpenLatchesTheFailure) {
  auto m = MustOpen();
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->Allocate("known.com").ok());
  ASSERT_EQ(unlink(path_.c_str()), 0);

  // AppendRecord opens without O_CREAT, so the missing file is an error and failed_ is set.
  auto first = m->Allocate("new.com");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text().rfind("persist mapping: open mapping journal:", 0), 0u)
      << first.error().text();
  EXPECT_FALSE(std::filesystem::exists(path_));  // the append never creates the file

  WriteFile(Journal({"known.com"}));  // even a journal put back is not trusted again
  auto later = m->Allocate("other.com");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().text(), "persist mapping: mapping persistence previously failed");

  // Found in indexes_ before AppendRecord is reached, so the latch doesn't matter.
  auto known = m->Allocate("known.com");
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known->v4.ToString(), "198.18.0.1");
  EXPECT_EQ(m->Domain(Ip("198.18.0.1")), "known.com");
  EXPECT_EQ(m->Domain(Ip("198.18.0.2")), std::nullopt);
}

TEST_F(MappingTest, ConcurrentAllocationsKeepJournalAndMemoryInStep) {
  auto m = MustOpen();
  ASSERT_NE(m, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // All four threads ask for the same 20 names and race for the same new entries: 80 calls must
    // give 20 indexes.
    threads.emplace_back([&m] {
      for (int n = 0; n < 20; ++n) ASSERT_TRUE(m->Allocate(DomainNumber(n)).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(m->size(), 20u);
  // Opening also proves that the lines run in order without a gap or repeat, since ParseRecords
  // refuses anything else.
  auto reopened = MustOpen();
  ASSERT_NE(reopened, nullptr);
  for (int n = 0; n < 20; ++n) {
    auto a = m->Allocate(DomainNumber(n));
    ASSERT_TRUE(a.ok());
    // Which index a name got depends on scheduling, so the address from memory is looked up in the
    // mapping read back from disk.
    EXPECT_EQ(reopened->Domain(a->v4), DomainNumber(n));
  }
}

}  // namespace
}  // namespace lumitrove::siterouting
