#include "hts/remote_cache.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "hts/hfile_source.hpp"

namespace seqseek::hts {
namespace {

constexpr std::size_t kHashDigits = 16;
constexpr std::size_t kMostNameBytes = 120;

std::string hex(std::uint64_t value) {
  char text[kHashDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The URL's last path component without query or fragment, in letters a file name may hold.
std::string lastComponent(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto scheme = path.find("://");
  if (scheme != std::string::npos && path.find('/', scheme + 3) == std::string::npos) path.clear();
  std::string last = path.substr(path.find_last_of('/') + 1);
  for (char& c : last) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  if (last.size() > kMostNameBytes) last.erase(0, last.size() - kMostNameBytes);
  if (last.empty() || last == "." || last == "..") last = "file";
  return last;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

// Creates the folder and its parents; the folder itself readable by its owner alone, since it
// holds what was read from private stores.
void makeFolder(const std::string& folder) {
  std::error_code ignored;
  const std::filesystem::path path(folder);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  ::mkdir(folder.c_str(), 0700);
}

}  // namespace

std::string cacheFolder() {
  if (const char* own = std::getenv("SEQSEEK_CACHE_DIR"); own && *own) return own;
  // A relative XDG_CACHE_HOME is to be ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg) + "/seqseek";
  const std::string home = homeFolder();
  if (!home.empty()) return home + "/.cache/seqseek";
  return "/tmp/seqseek-cache-" + std::to_string(::getuid());
}

std::string besidePath(const std::string& name, std::string_view suffix, const SourceStamp& stamp) {
  if (!isRemote(name)) return name + std::string(suffix);
  const std::string folder = cacheFolder();
  makeFolder(folder);
  const std::uint64_t version[2] = {stamp.size, static_cast<std::uint64_t>(stamp.mtimeNs)};
  return folder + "/" + hex(XXH3_64bits(name.data(), name.size())) + "-" +
         hex(XXH3_64bits(version, sizeof version)) + "-" + lastComponent(name) +
         std::string(suffix);
}

void forgetOtherVersions(const std::string& cached) {
  const std::filesystem::path path(cached);
  std::error_code error;
  if (!std::filesystem::equivalent(path.parent_path(), cacheFolder(), error) || error) return;
  const std::string name = path.filename().string();
  const std::size_t rest = 2 * kHashDigits + 2;  // after "URLHASH-VERSION-"
  if (name.size() <= rest || name[kHashDigits] != '-' || name[rest - 1] != '-') return;
  const std::string url = name.substr(0, kHashDigits + 1);
  const std::string version = name.substr(kHashDigits + 1, kHashDigits);
  const std::string tail = name.substr(rest - 1);
  // What was made from an older version's file goes with it (an index's lookup table with the
  // index), but no temporary file of a build under way.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
    const std::string other = entry.path().filename().string();
    if (other.size() >= name.size() && other.starts_with(url) &&
        other.compare(kHashDigits + 1, kHashDigits, version) != 0 &&
        other.compare(rest - 1, tail.size(), tail) == 0 && !other.ends_with(".tmp")) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

}  // namespace seqseek::hts
