#pragma once

// Instants as the application keeps them (microseconds since the epoch, UTC) and their ISO 8601
// texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumitrove::app {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// The current wall-clock time.
Instant WallNow();

// An ISO 8601 date-time ("2024-05-01T10:00:00.123Z", a space for the "T", an offset, no zone for
// local time); nothing when the text is not one, or when its time falls outside the years 1 to
// 9999 in UTC, so that every time read here is written in a form that reads back.
std::optional<Instant> ParseIsoDateTime(std::string_view text);

// The instant in UTC with milliseconds, microseconds when they are not zero, and a final "Z":
// "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00.000250Z".
std::string FormatIsoUtc(Instant instant);

int64_t MicrosecondsSinceEpoch(Instant instant);

}  // namespace lumitrove::app
