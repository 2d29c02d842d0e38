#include "common/pending_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/fd_io.hpp"

namespace seqseek {

namespace {

// Ticks since boot at which process `pid` started (field 22 of /proc/PID/stat); 0 when unknown.
unsigned long long startTicks(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::size_t close = line.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int k = 3; k <= 22 && fields >> field; ++k) {
    if (k == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

// The first 8 characters of this boot's identifier.
const std::string& bootTag() {
  static const std::string tag = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    std::string hex;
    for (char c : id)
      if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 8) hex += c;
    return hex.size() == 8 ? hex : std::string("00000000");
  }();
  return tag;
}

// "PID-STARTTICKS-BOOT": who made a temporary, so that a later process can tell whether its
// maker is still running.
std::string ownerTag() {
  std::string pid = std::to_string(::getpid());
  return pid + "-" + std::to_string(startTicks(pid)) + "-" + bootTag();
}

// Whether the process an owner tag names has ended: another boot, or no process of that number
// that started at that time.
bool ownerGone(const std::string& tag) {
  std::size_t a = tag.find('-'), b = tag.rfind('-');
  if (a == std::string::npos || a == b || a == 0) return false;
  std::string pid = tag.substr(0, a), ticks = tag.substr(a + 1, b - a - 1),
              boot = tag.substr(b + 1);
  if (pid.find_first_not_of("0123456789") != std::string::npos || ticks.empty() ||
      ticks.find_first_not_of("0123456789") != std::string::npos || boot.size() != 8)
    return false;
  if (boot != bootTag()) return true;
  return startTicks(pid) != std::strtoull(ticks.c_str(), nullptr, 10);
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Removes the temporaries of `finalName` (FINAL.OWNER.XXXXXX.tmp) whose makers have ended: a
// build killed outright (kill -9, a crash, a power cut) leaves one of up to the whole file's
// size. Only regular files of exactly that form are touched.
void removeDeadTemporaries(const std::string& finalName, const std::string& suffix) {
  std::size_t slash = finalName.rfind('/');
  std::string folder = slash == std::string::npos ? "." : finalName.substr(0, slash ? slash : 1);
  std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.size() <= base.size() + 1 + 8 + suffix.size() || name.substr(0, base.size()) != base ||
        name[base.size()] != '.' || !name.ends_with(suffix))
      continue;
    std::string_view middle =
        name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
    std::size_t dot = middle.rfind('.');
    if (dot == std::string_view::npos || middle.size() - dot - 1 != 6 ||
        middle.substr(dot + 1).find_first_not_of(kLetters) != std::string_view::npos)
      continue;
    if (!ownerGone(std::string(middle.substr(0, dot)))) continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dirFd, e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

int createUnique(const std::string& stem, const std::string& suffix, std::string& name) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  const std::string owner = ownerTag();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + "." + owner + ".";
    for (int i = 0; i < 6; ++i) candidate += kLetters[pick(random)];
    candidate += suffix;
    // O_EXCL never follows a symbolic link at the name; O_NOFOLLOW says so again.
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

UniqueFd createUnlinked(const std::string& besidePath) {
  std::string name;
  UniqueFd fd(createUnique(besidePath, ".tmp", name));
  if (fd) ::unlink(name.c_str());
  return fd;
}

PendingFile::PendingFile(std::string finalName) : finalName_(std::move(finalName)) {
  removeDeadTemporaries(finalName_, ".tmp");
  fd_.reset(createUnique(finalName_, ".tmp", temporary_));
  if (!fd_) {
    error_ = errno ? errno : EIO;
    return;
  }
  created_ = true;
}

PendingFile::~PendingFile() {
  fd_.reset();
  if (created_ && !committed_) ::unlink(temporary_.c_str());
}

void PendingFile::writeAt(std::uint64_t pos, const void* data, std::size_t n) {
  if (ok() && fd_ && !writeAllAt(fd_.get(), pos, data, n)) error_ = errno ? errno : EIO;
}

bool PendingFile::readAt(std::uint64_t pos, void* data, std::size_t n) const {
  return readFullAt(fd_.get(), pos, data, n) == static_cast<ssize_t>(n);
}

bool PendingFile::commit() noexcept {
  if (!ok()) return false;
  errno = 0;
  if (!fd_.close() || std::rename(temporary_.c_str(), finalName_.c_str()) != 0) {
    error_ = errno ? errno : EIO;
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace seqseek
