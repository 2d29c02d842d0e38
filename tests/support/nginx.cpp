/*
 * Runs a private nginx on a loopback port and turns its access log into the requests a test
 * caused. The constructor calls launch() up to five times; each try picks a port, fills in the
 * configuration template, forks, and polls the status page until the server answers. Reading the
 * log goes through waitIdle() first, so a test takes mark(), makes its requests, then passes that
 * mark to requestsSince(). The child's process id is the shared state: positive only while there
 * is a child to stop and reap.
 */
#include "tests/support/nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/unique_fd.hpp"

namespace seqseek::test {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds each wait for start, stop and idleness; the failure messages spell it out as 10 s, so
// change them together.
constexpr auto kPatience = std::chrono::seconds(10);
constexpr std::string_view kStatusPath = "/.server-status";

std::string nginxBinary() {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin";  // outside root's PATH, Debian keeps nginx there
  std::istringstream in(dirs);
  // The first executable match wins, so an nginx on PATH comes before the one in /usr/sbin. An
  // empty entry means the current folder, as in a shell.
  for (std::string dir; std::getline(in, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/nginx";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket closes on return, so another process can take the port before nginx binds it; launch()
// returns false for that case.
int freePort() {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(0);
  socklen_t size = sizeof a;
  if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ADD_FAILURE() << "no free loopback port";
    return 0;
  }
  return ntohs(a.sin_port);
}

UniqueFd connectTo(int port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(port);
  if (s && ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) s.reset();
  return s;
}

// The whole response to a GET of `path` (headers included), empty when the server is gone.
std::string httpGet(int port, std::string_view path) {
  UniqueFd s = connectTo(port);
  if (!s) return "";
  std::string request =
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
  // would end the test process.
  if (::send(s.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "";
  }
  std::string response;
  char buffer[4096];
  // Reads until the server closes the connection, which the request's "Connection: close" asks
  // for; without it a kept-alive connection would hold this loop.
  for (ssize_t n; (n = ::recv(s.get(), buffer, sizeof buffer, 0)) > 0;) response.append(buffer, n);
  return response;
}

// A count of the status page ("Reading: 0 Writing: 1 Waiting: 0"); -1 when missing.
long statusCount(const std::string& page, std::string_view label) {
  auto at = page.find(label);
  return at == std::string::npos ? -1 : std::strtol(page.c_str() + at + label.size(), nullptr, 10);
}

// The search resumes after the inserted text, so a replacement containing `from` is not expanded
// again: "a" to "aa" turns "ab" into "aab". `from` must not be empty.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  // getline gives no field after a final separator, so it is added here: "a," split at ',' gives
  // "a" and "". An empty line gives no fields.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

}  // namespace

bool NginxServer::available() { return !nginxBinary().empty(); }

NginxServer::NginxServer(std::string root) : root_(std::move(root)) {
  if (!available()) {
    ADD_FAILURE() << "nginx is not installed (scripts/setup installs it)";
    return;
  }
  std::filesystem::create_directories(prefix_.file("temp"));
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (launch()) return;
  }
  ADD_FAILURE() << "nginx found no free port in five tries";
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::url(std::string_view name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(name);
}

// True means "do not try again", not "started": other failures also return true, after failing the
// test and leaving pid_ at -1.
bool NginxServer::launch() {
  port_ = freePort();
  const std::string conf = prefix_.file("nginx.conf");
  const std::string errorLog = prefix_.file("error.log");
  std::string text = readFile(SEQSEEK_SOURCE_DIR "/tests/support/nginx.conf.in");
  text = replaceAll(
      replaceAll(replaceAll(std::move(text), "@PREFIX@", prefix_.path()), "@ROOT@", root_),
      "@PORT@", std::to_string(port_));
  prefix_.write("nginx.conf", text);
  prefix_.write("error.log", "");

  const std::string binary = nginxBinary();
  std::vector<std::string> args = {binary, "-p", prefix_.path(), "-c", conf, "-e", errorLog};
  std::vector<char*> argv;
  // The pointers refer into `args`, which must stay unchanged until exec. Both are built before
  // the fork because the child may not allocate memory.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The server must not outlive a test process
    // that dies before its destructors run.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "cannot start nginx";
    return true;
  }
  pid_ = pid;
  for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    int status;
    // With WNOHANG, waitpid returns 0 while the child runs, so a match means nginx exited during
    // startup and has now been reaped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string errors = readFile(errorLog);
      // The port was lost between freePort() and nginx's own bind; only this leads to another
      // attempt.
      if (errors.find("Address already in use") != std::string::npos) return false;
      ADD_FAILURE() << "nginx did not start: " << errors;
      return true;
    }
    // This server's status page, not merely something listening on the port.
    if (httpGet(port_, kStatusPath).find("Active connections") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "nginx did not listen on port " << port_ << " within 10 s";
  stop();
  return true;
}

// Asks with SIGTERM, then kills once the patience runs out. Each path reaps the child and resets
// pid_, so a second call, or the destructor after it, does nothing and cannot signal a reused
// process id.
void NginxServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void NginxServer::waitIdle() {
  if (!running()) return;
  // The status request itself is one being written; idle keep-alive connections do not count.
  for (auto deadline = Clock::now() + kPatience;;) {
    std::string page = httpGet(port_, kStatusPath);
    // Writing: 1 with Reading: 0 gives 0, which is idle; Writing: 3 gives 2 responses still in
    // progress.
    long busy = statusCount(page, "Reading: ") + statusCount(page, "Writing: ") - 1;
    if (page.empty() || busy <= 0) return;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "nginx is still answering " << busy << " requests after 10 s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The mark is the log's size in bytes. Waiting first keeps requests still being answered from
// being logged after it and counted as later ones.
std::uint64_t NginxServer::mark() {
  waitIdle();
  return fileSize(prefix_.file("access.log"));
}

std::vector<ServedRequest> NginxServer::requestsSince(std::uint64_t mark) {
  waitIdle();
  std::string log = readFile(prefix_.file("access.log"));
  std::vector<ServedRequest> requests;
  // A mark beyond the log's end is clamped to its size, giving no requests, since substr would
  // throw.
  std::istringstream in(log.substr(std::min<std::uint64_t>(mark, log.size())));
  for (std::string line; std::getline(in, line);) {
    auto f = split(line, '\t');
    if (f.size() != 6) {
      ADD_FAILURE() << "unexpected access log line: " << line;
      continue;
    }
    // A lone "-" in the log stands for an absent value and becomes an empty string. Other text is
    // moved out of the field, so each field may be passed just once.
    auto dash = [](std::string& s) { return s == "-" ? std::string() : std::move(s); };
    requests.push_back({f[0], f[1], std::atoi(f[2].c_str()), dash(f[3]),
                        std::strtoull(f[4].c_str(), nullptr, 10), dash(f[5])});
  }
  return requests;
}

std::uint64_t NginxServer::bytesOf(const std::vector<ServedRequest>& requests) {
  std::uint64_t total = 0;
  for (const auto& r : requests) total += r.bytes;
  return total;
}

}  // namespace seqseek::test
