#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "rpc/json.h"

namespace lumitrove::rpc {

// The record {code, message} of a failure that is to reach the user: a stable snake_case code
// and a Russian sentence. Inside the services the same failure travels as base::Error::User.
struct Error {
  std::string code;
  std::string message;

  // Its text as an error: the message alone.
  const std::string& text() const { return message; }

  base::Error ToBase() const { return base::Error::User(code, message); }
  // The record behind a user-facing failure (however often it was wrapped); nullopt for any
  // other failure, whose text is internal and never goes to a peer.
  static std::optional<Error> FromBase(const base::Error& error);

  friend bool operator==(const Error&, const Error&) = default;
};

// A call: the caller's number for it, the area and operation, and the arguments as the raw JSON
// text of their value (empty when the key was absent, the text null when it was null).
struct Request {
  uint64_t id = 0;
  std::string channel;
  std::string method;
  RawJson args;

  friend bool operator==(const Request&, const Request&) = default;
};

// The answer to the request with the same id. result is always written (null when empty);
// error is written only on failure.
struct Response {
  uint64_t id = 0;
  RawJson result;
  std::optional<Error> error;

  friend bool operator==(const Response&, const Response&) = default;
};

void WriteJson(ObjectWriter& o, const Error& e);
void ReadJson(ObjectReader& r, Error& e);
void WriteJson(ObjectWriter& o, const Request& request);
void ReadJson(ObjectReader& r, Request& request);
void WriteJson(ObjectWriter& o, const Response& response);
void ReadJson(ObjectReader& r, Response& response);

}  // namespace lumitrove::rpc
