// The errors of the front doors: one line a user acts on, naming the file and what is wrong.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace seqseek::front {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system refused a file: what() is "PATH: what was tried: the system's reason".
class FileFailure : public Error {
 public:
  FileFailure(const std::string& what, std::string path, int code)
      : Error(what), path(std::move(path)), code(code) {}
  std::string path;
  int code;  // errno
};

// A core refused the work: what() is the line for a user, and the core's own identifier and
// message come with it for callers that match on them.
class CoreFailure : public Error {
 public:
  CoreFailure(const std::string& what, std::string identifier, std::string message)
      : Error(what), identifier(std::move(identifier)), message(std::move(message)) {}
  std::string identifier;
  std::string message;
};

// The user stopped the work (Ctrl-C); nothing was left behind.
class Stopped : public Error {
 public:
  using Error::Error;
};

}  // namespace seqseek::front
