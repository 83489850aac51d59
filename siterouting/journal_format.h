#pragma once

// The text of the mapping journal, apart from any file: the header line, one record line per
// index, and the reading of a whole journal with the repairs a crash can call for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumitrove::siterouting {

inline constexpr std::string_view kJournalHeader = "{\"version\":2}\n";
inline constexpr std::size_t kMaxMappingFileBytes = 25'165'824;  // 24 MiB
inline constexpr std::size_t kMaxMappingRecords = 65'534;
inline constexpr std::size_t kMaxMappingLineBytes = 512;  // without its line feed

// The check value of one record: CRC-32 (IEEE) of the index as four big-endian bytes followed by
// the domain.
std::uint32_t RecordCrc(std::uint32_t index, std::string_view domain);

// {"i":index,"domain":"...","crc":c} and its line feed.
base::Result<std::string> EncodeRecordLine(std::uint32_t index, std::string_view domain);

struct JournalContents {
  enum class Repair {
    kNone,
    kCutTornRecord,  // the text after the last line feed is an unfinished append
    kRecreate,       // the text is only the beginning of the header: an unfinished create
  };
  Repair repair = Repair::kNone;
  std::vector<std::string> domains;  // entry i-1 holds index i
  std::size_t complete_bytes = 0;    // the length of the journal without a torn record
};

// Validates a whole journal. Errors: "invalid mapping file", "mapping capacity exceeded",
// "invalid mapping journal", "invalid mapping entry". The size limit of the file is the reader's.
base::Result<JournalContents> ParseJournal(std::string_view content);

}  // namespace lumitrove::siterouting
