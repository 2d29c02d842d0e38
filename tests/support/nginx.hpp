// A real web server for the remote-reading tests: Debian's nginx on a free loopback port,
// serving a folder, from the configuration tests/support/nginx.conf.in (which the Python
// tests share). Its access log gives the requests, ranges and bytes served:
//
//   if (!NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
//   NginxServer server(dir.path());
//   ASSERT_TRUE(server.running());
//   auto mark = server.mark();
//   ... read server.url("x.bam") ...
//   auto served = server.requestsSince(mark);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace seqseek::test {

// One line of the access log.
struct ServedRequest {
  std::string method;
  std::string target;  // as sent, query included
  int status = 0;
  std::string range;        // the Range header, empty when none
  std::uint64_t bytes = 0;  // body bytes sent
  std::string credential;   // "SCHEME KEY" of an Authorization header, empty when none
};

class NginxServer {
 public:
  // Whether the nginx program is installed.
  static bool available();

  // Starts nginx serving `root`; a server that cannot start fails the test and is not running.
  explicit NginxServer(std::string root);
  // Stops the server (if running) and removes its folder.
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string& root() const { return root_; }
  std::string url(std::string_view name) const;
  // Ends the process; the log stays readable. Safe to call more than once.
  void stop();

  // A point in the log: the requests after it are what requestsSince(mark) gives.
  std::uint64_t mark();
  // The requests logged after `mark`, once every response before the call has ended.
  std::vector<ServedRequest> requestsSince(std::uint64_t mark);
  static std::uint64_t bytesOf(const std::vector<ServedRequest>& requests);

 private:
  bool launch();  // false when the port was taken first
  void waitIdle();

  TempDir prefix_;
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace seqseek::test
