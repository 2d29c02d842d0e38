// The cache folder of what would be written beside a remote file: where it is, how its files are
// named (by the URL and the version of the remote file), and that replacing a version forgets
// only the other versions of the same URL and suffix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "hts/remote_cache.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using hts::besidePath;
using hts::cacheFolder;
using hts::SourceStamp;

struct FolderCase {
  const char* name;
  const char* own;   // SEQSEEK_CACHE_DIR
  const char* xdg;   // XDG_CACHE_HOME
  const char* home;  // HOME
  const char* folder;
};

class CacheFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(CacheFolder, FollowsTheEnvironment) {
  const FolderCase& c = GetParam();
  // All three variables are set in every case, since one left over from the caller's environment
  // could decide the folder instead of the one under test.
  ScopedEnv own("SEQSEEK_CACHE_DIR", c.own), xdg("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
  EXPECT_EQ(cacheFolder(), c.folder);
}

// The first variable names the folder itself, while the XDG one gets "/seqseek" appended: "/x"
// gives "/x/seqseek". A relative "rel" is passed over for HOME.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheFolder,
    testing::Values(FolderCase{"own_first", "/data/cache", "/x", "/home/u", "/data/cache"},
                    FolderCase{"xdg", "", "/x", "/home/u", "/x/seqseek"},
                    FolderCase{"relative_xdg_ignored", "", "rel", "/home/u",
                               "/home/u/.cache/seqseek"},
                    FolderCase{"home", "", "", "/home/u", "/home/u/.cache/seqseek"}),
    [](const auto& info) { return std::string(info.param.name); });

class CacheFiles : public testing::Test {
 protected:
  TempDir dir_;
  // Must stay declared after dir_, whose path its initializer uses: members are built in
  // declaration order.
  ScopedEnv own_{"SEQSEEK_CACHE_DIR", dir_.file("cache")};
};

TEST_F(CacheFiles, ALocalNameKeepsItsPlace) {
  EXPECT_EQ(besidePath("/data/ref.fa.gz", ".gzi", {}), "/data/ref.fa.gz.gzi");
  EXPECT_EQ(besidePath("ref.fa.gz.idx", ".lookup", {}), "ref.fa.gz.idx.lookup");
  // The fixture only names the folder, so its absence shows that a local name creates nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("cache")));
}

TEST_F(CacheFiles, AUrlHasAFileOfTheCachePerVersion) {
  // The stamps differ in their second field alone, which must be enough to give another file name.
  const SourceStamp v1{1000, 7}, v2{1000, 8};
  const std::string url = "https://example.org/runs/ref.fa.gz?X-Amz-Signature=abc";
  const std::string a = besidePath(url, ".gzi", v1);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("cache").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the owner's only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(a.rfind(dir_.file("cache") + "/", 0), 0u) << a;
  // The name ends with the URL's last path part and the suffix; the query after '?' stays out of
  // that ending.
  EXPECT_TRUE(a.ends_with("-ref.fa.gz.gzi")) << a;
  EXPECT_EQ(besidePath(url, ".gzi", v1), a);
  EXPECT_NE(besidePath(url, ".gzi", v2), a);
  // The last path part is the same here, so the rest of the name has to tell the URLs apart.
  EXPECT_NE(besidePath("https://example.org/other/ref.fa.gz", ".gzi", v1), a);
  EXPECT_TRUE(besidePath("s3://bucket", ".idx", v1).ends_with("-file.idx"));
  // The space and the '%' each become '_', and "%20" is not decoded first.
  EXPECT_TRUE(besidePath("https://h/a b%20c", "", v1).ends_with("-a_b_20c"));
}

TEST_F(CacheFiles, ANewVersionForgetsOnlyTheOtherVersionsOfItsUrlAndSuffix) {
  const std::string url = "http://h/reads.fq.gz";
  const std::string old = dir_.write("x", "");  // makes nothing in the cache
  const std::string v1 = besidePath(url, ".gzx", {10, 1});
  const std::string v2 = besidePath(url, ".gzx", {11, 1});
  const std::string otherSuffix = besidePath(url, ".idx", {10, 1});
  const std::string otherUrl = besidePath("http://h2/reads.fq.gz", ".gzx", {10, 1});
  // besidePath only returns names, so the files are made here; write() takes names relative to
  // dir_, hence the cut of its path and the slash.
  for (const std::string& p : {v1, v2, otherSuffix, otherUrl})
    dir_.write(p.substr(dir_.path().size() + 1), "");
  hts::forgetOtherVersions(v2);
  EXPECT_FALSE(fileExists(v1));
  for (const std::string& p : {v2, otherSuffix, otherUrl}) EXPECT_TRUE(fileExists(p)) << p;
  hts::forgetOtherVersions(old);  // outside the cache: nothing happens
  EXPECT_TRUE(fileExists(old));
}

}  // namespace
}  // namespace seqseek::test
