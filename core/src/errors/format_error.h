#pragma once
// Errors raised by the readers of outside files (IP database, operator table, assets).

#include <stdexcept>
#include <string>

namespace oq {

// A file that breaks its format. The text says what is wrong; callers show it as it stands.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& what) : std::runtime_error(what) {}
};

// A value of the wrong kind, or a required value that is missing, in an otherwise well-formed file.
class TypeError : public std::runtime_error {
 public:
  explicit TypeError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace oq
