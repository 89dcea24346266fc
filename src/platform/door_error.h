#pragma once

#include <stdexcept>
#include <string>

namespace scribble {

// An error of the door's own: what failed, on which file or device, and the system's reason,
// as in "cannot write WALLS.DAT: Read-only file system".
class DoorError : public std::runtime_error {
 public:
  DoorError(std::string operation, std::string name, std::string reason);

  // The reason is strerror(error_number).
  static DoorError FromErrno(std::string operation, std::string name, int error_number);

  const std::string& Operation() const { return operation_; }
  const std::string& Name() const { return name_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string operation_;
  std::string name_;
  std::string reason_;
};

}  // namespace scribble
