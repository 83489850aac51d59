#pragma once

// A listening Unix-domain stream socket whose accept wakes when its Context ends.

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace lumitrove::elevation {

class UnixListener {
 public:
  // Binds and listens at path (which must not exist).
  static base::Result<UnixListener> Listen(const std::string& path);

  UnixListener(UnixListener&&) noexcept = default;
  UnixListener& operator=(UnixListener&&) noexcept = default;
  ~UnixListener() { Close(); }

  // The next connection, close-on-exec; ctx.Err() once ctx has ended. Running out of
  // descriptors or memory is waited out (a pause, then another try, for as long as it lasts),
  // since it ends as soon as connections close; only other failures are returned.
  base::Result<base::UniqueFd> Accept(const base::Context& ctx);

  // Renames the socket file to path (rename(2): the name appears at once and whole); Close
  // removes it there from then on.
  base::Status MoveTo(const std::string& path);

  // Removes the socket file and stops listening; later calls do nothing.
  void Close();

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  UnixListener(std::string path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  base::UniqueFd fd_;
};

}  // namespace lumitrove::elevation
