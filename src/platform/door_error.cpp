/*
 * Composes the full message in the base class first, while the strings still hold their text, and
 * only then moves them into the members.
 */
#include "platform/door_error.h"

#include <cstring>

namespace scribble {

DoorError::DoorError(std::string operation, std::string name, std::string reason)
    : std::runtime_error("cannot " + operation + " " + name + ": " + reason),
      operation_(std::move(operation)),
      name_(std::move(name)),
      reason_(std::move(reason)) {}

DoorError DoorError::FromErrno(std::string operation, std::string name, int error_number) {
  return DoorError(std::move(operation), std::move(name), std::strerror(error_number));
}

}  // namespace scribble
