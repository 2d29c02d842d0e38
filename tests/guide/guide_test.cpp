// Runs the sessions of docs/guide.md and compares their output with the guide's.
//
// The format, so that a recipe is added by writing it in the guide alone:
//   - Every fenced block whose info string is `console` is a session and runs; a block of any
//     other kind (`sh`, no info string) is shown and not run.
//   - In a session, a line that starts with "$ " is a command; the lines after it, up to the next
//     command or the end of the block, are its standard output, byte for byte (each line ends
//     with a newline; no lines: no output). Standard error is not compared, but every command
//     must exit with status 0.
//   - The commands of one session run in order in one bash, so a variable set by one is seen by
//     the next, in a new folder holding the samples (kSamples below) under their guide names,
//     with the build's zulrun (and the other programs of build/bin) first on PATH, then Debian's
//     python3, which imports the build's package.
//   - A session that names SERVER ($SERVER, ${SERVER#http://}) gets a web server (nginx)
//     serving its folder at the address $SERVER holds (http://127.0.0.1:PORT), and a cache
//     folder of its own.
//   - The test is named after the heading above the block, and numbered when a heading has
//     several.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/nginx.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

struct Sample {
  const char* source;  // under tests/
  const char* name;    // in the session's folder
};
constexpr Sample kSamples[] = {{"entrymap/data/two_records.fa", "reads.fa"},
                               {"entrymap/data/three_reads.fq", "reads.fq"},
                               {"alignport/data/convert_sample.sam", "reads.sam"},
                               {"traitsweep/data/pairs.sam", "pairs.sam"},
                               {"traitsweep/data/columns.idx", "columns.idx"}};

struct Command {
  std::string text;
  std::string output;
};

struct Session {
  std::string name;
  int line;  // of the opening fence, for the failure message
  std::vector<Command> commands;
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

std::string testName(const std::string& heading) {
  std::string name;
  for (char c : heading)
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "session" : name;
}

std::vector<Session> parseGuide() {
  std::istringstream guide(readFile(std::string(SEQSEEK_SOURCE_DIR) + "/docs/guide.md"));
  std::vector<Session> sessions;
  std::map<std::string, int> seen;
  std::string line, heading = "guide";
  bool inSession = false, inOther = false;
  for (int number = 1; std::getline(guide, line); ++number) {
    if (inSession) {
      if (line == "```") {
        inSession = false;
      } else if (line.rfind("$ ", 0) == 0) {
        sessions.back().commands.push_back({line.substr(2), ""});
      } else if (!sessions.back().commands.empty()) {
        sessions.back().commands.back().output += line + "\n";
      }
    } else if (inOther) {
      inOther = line != "```";
    } else if (line == "```console") {
      std::string name = testName(heading);
      if (int n = ++seen[name]; n > 1) name += "_" + std::to_string(n);
      sessions.push_back({name, number, {}});
      inSession = true;
    } else if (line.rfind("```", 0) == 0) {
      inOther = true;
    } else if (line.rfind("#", 0) == 0) {
      heading = line.substr(line.find_first_not_of("# "));
    }
  }
  return sessions;
}

// Runs the session's commands in one bash; each command's output is framed by control bytes
// (0x1E before, 0x1F and the exit status after) that the samples never hold.
std::vector<std::pair<std::string, int>> runSession(const Session& s, const TempDir& dir,
                                                    const std::string& server) {
  std::string script = "cd '" + dir.path() +
                       "'\nexport PATH='" SEQSEEK_BIN_DIR
                       "':/usr/bin:\"$PATH\"\nexport PYTHONPATH='" SEQSEEK_BIN_DIR "/../python'\n";
#ifdef SEQSEEK_SANITIZED
  script +=
      "python3() { LD_PRELOAD=\"$(gcc -print-file-name=libasan.so) $(gcc "
      "-print-file-name=libstdc++.so)\" ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 \"$@\"; }\n";
#endif
  if (!server.empty())
    script += "export SERVER='" + server + "' SEQSEEK_CACHE_DIR='" + dir.file(".cache") +
              "' no_proxy=127.0.0.1\n";
  for (const Command& c : s.commands)
    script += "printf '\\036'\n" + c.text + "\nprintf '\\037%d' $?\n";
  std::string scriptPath = dir.write(".session.sh", script);
  std::string out = capture("bash '" + scriptPath + "' 2>/dev/null");
  std::vector<std::pair<std::string, int>> results;
  std::size_t at = 0;
  while ((at = out.find('\x1e', at)) != std::string::npos) {
    std::size_t end = out.find('\x1f', at);
    if (end == std::string::npos) break;
    int status = std::atoi(out.c_str() + end + 1);
    results.emplace_back(out.substr(at + 1, end - at - 1), status);
    at = end;
  }
  return results;
}

class GuideTest : public ::testing::TestWithParam<Session> {};

TEST_P(GuideTest, SessionPrintsWhatTheGuideShows) {
  const Session& s = GetParam();
  TempDir dir;
  for (const Sample& sample : kSamples)
    dir.write(sample.name, readFile(std::string(SEQSEEK_SOURCE_DIR) + "/tests/" + sample.source));
  bool served = false;
  for (const Command& c : s.commands) served |= c.text.find("SERVER") != std::string::npos;
  std::unique_ptr<NginxServer> server;
  if (served) {
    if (!NginxServer::available())
      GTEST_SKIP() << "nginx is not installed: scripts/setup installs it";
    server = std::make_unique<NginxServer>(dir.path());
    ASSERT_TRUE(server->running());
  }
  auto results =
      runSession(s, dir, server ? "http://127.0.0.1:" + std::to_string(server->port()) : "");
  ASSERT_EQ(results.size(), s.commands.size()) << "docs/guide.md:" << s.line;
  for (std::size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE("docs/guide.md:" + std::to_string(s.line) + ": $ " + s.commands[k].text);
    EXPECT_EQ(results[k].second, 0);
    EXPECT_EQ(results[k].first, s.commands[k].output);
  }
}

INSTANTIATE_TEST_SUITE_P(Guide, GuideTest, ::testing::ValuesIn(parseGuide()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace seqseek::test
