/*
 * Turns mapping records into journal lines and reads a whole journal back. EncodeRecordLine builds
 * a line that carries its own CRC; ParseJournal tests the header, sets an unfinished tail aside
 * and passes only complete lines to ParseRecords, which rechecks index, CRC and domain. No file is
 * touched here: a needed repair is only reported to the caller.
 */
#include "siterouting/journal_format.h"

#include <zlib.h>

#include <unordered_set>

#include "rpc/json.h"
#include "siterouting/policy.h"

namespace lumitrove::siterouting {
namespace {

struct MappingRecord {
  std::uint32_t i = 0;
  std::string domain;
  std::uint32_t crc = 0;
};

void WriteJson(rpc::ObjectWriter& o, const MappingRecord& r) {
  o.Field("i", r.i).Field("domain", r.domain).Field("crc", r.crc);
}

void ReadJson(rpc::ObjectReader& r, MappingRecord& m) {
  r.Optional("i", m.i).Optional("domain", m.domain).Optional("crc", m.crc);
}

// Index n must stand on line n, so a gap, a repeat or a zero fails: with records 1, 2, 4 the third
// line holds 4 where n is 3.
base::Result<std::vector<std::string>> ParseRecords(std::string_view records) {
  const base::Error invalid_journal("invalid mapping journal");
  const base::Error invalid_entry("invalid mapping entry");
  std::size_t count = 0;
  for (char c : records) count += c == '\n';
  // Tested before anything is reserved or decoded, so the input can't force a larger allocation.
  if (count > kMaxMappingRecords) return base::Error("mapping capacity exceeded");

  std::vector<std::string> domains;
  domains.reserve(count);
  std::unordered_set<std::string> seen;
  seen.reserve(count);
  std::size_t start = 0;
  for (std::uint32_t n = 1; n <= count; ++n) {
    // Always found, as the loop runs once per line feed counted above.
    std::size_t end = records.find('\n', start);
    std::string_view line = records.substr(start, end - start);
    start = end + 1;
    if (line.size() > kMaxMappingLineBytes) return invalid_journal;
    base::Result<MappingRecord> record = rpc::Decode<MappingRecord>(line);
    if (!record.ok() || record->i != n || record->crc != RecordCrc(n, record->domain)) {
      return invalid_journal;
    }
    base::Result<std::string> canonical = NormalizeDomain(record->domain);
    // A stored name has to be in the form Allocate looks up, or its index could never be found
    // again.
    if (!canonical.ok() || *canonical != record->domain) return invalid_entry;
    if (!seen.insert(record->domain).second) return invalid_entry;
    domains.push_back(std::move(record->domain));
  }
  return domains;
}

}  // namespace

std::uint32_t RecordCrc(std::uint32_t index, std::string_view domain) {
  // The shifts fix the byte order on every host: index 258 gives 0, 0, 1, 2.
  const unsigned char be[4] = {
      static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
      static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, be, 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(domain.data()), static_cast<uInt>(domain.size()));
  return static_cast<std::uint32_t>(crc);
}

base::Result<std::string> EncodeRecordLine(std::uint32_t index, std::string_view domain) {
  base::Result<std::string> line =
      rpc::Encode(MappingRecord{index, std::string(domain), RecordCrc(index, domain)});
  if (line.ok()) line->push_back('\n');
  return line;
}

base::Result<JournalContents> ParseJournal(std::string_view content) {
  JournalContents out;
  // Empty text counts as a prefix too, and so do the first 13 of the header's 14 bytes.
  if (content.size() < kJournalHeader.size() &&
      kJournalHeader.substr(0, content.size()) == content) {
    out.repair = JournalContents::Repair::kRecreate;
    return out;
  }
  if (content.substr(0, kJournalHeader.size()) != kJournalHeader) {
    return base::Error("invalid mapping file");
  }
  // Everything after the last line feed is an append that never finished. Its domain was never
  // handed out, because the mapping takes a record only once it is on disk.
  out.complete_bytes = content.rfind('\n') + 1;
  // With the 14-byte header, a 50-byte line and a tail of 10 bytes, complete_bytes is 64 of 74 and
  // the tail is never decoded.
  if (out.complete_bytes != content.size()) out.repair = JournalContents::Repair::kCutTornRecord;
  base::Result<std::vector<std::string>> domains = ParseRecords(
      content.substr(kJournalHeader.size(), out.complete_bytes - kJournalHeader.size()));
  if (!domains.ok()) return std::move(domains).error();
  out.domains = *std::move(domains);
  return out;
}

}  // namespace lumitrove::siterouting
