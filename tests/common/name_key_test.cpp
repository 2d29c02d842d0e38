// Name keys: a name's key does not depend on how its bytes were cut into pieces, and two names
// that differ anywhere, past the kept bytes too, have different keys.
#include "common/name_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace seqseek {
namespace {

NameKey keyOf(const std::string& name, std::size_t piece) {
  NameKeyBuilder b;
  b.start();
  for (std::size_t at = 0; at < name.size(); at += piece)
    b.append(std::string_view(name).substr(at, piece));
  return b.finish();
}

TEST(NameKeyTest, TheKeyIsTheNamesWhateverItsPieces) {
  std::string name(kNameKept + 5000, 'n');
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i * 7 % 26);
  const NameKey whole = keyOf(name, name.size());
  EXPECT_EQ(whole.kept, name.substr(0, kNameKept));
  EXPECT_EQ(whole.length, name.size());
  for (std::size_t piece : {1u, 7u, 4096u, 65535u, 65536u})
    EXPECT_EQ(keyOf(name, piece), whole) << piece;

  // A name that fits is kept whole, with no hash.
  const NameKey fits = keyOf(name.substr(0, kNameKept), 1000);
  EXPECT_EQ(fits.kept, name.substr(0, kNameKept));
  EXPECT_EQ(fits.restHash, 0u);
}

TEST(NameKeyTest, NamesThatDifferPastTheKeptBytesDiffer) {
  const std::string name(kNameKept * 2, 'n');
  for (std::size_t at : {kNameKept, kNameKept + 1, name.size() - 1}) {
    std::string other = name;
    other[at] = 'x';
    EXPECT_NE(keyOf(other, 4096), keyOf(name, 4096)) << at;
    EXPECT_NE(NameKeyHash{}(keyOf(other, 4096)), NameKeyHash{}(keyOf(name, 4096))) << at;
  }
  // One builder for name after name: nothing of one name reaches the next.
  NameKeyBuilder b;
  b.start();
  b.append(name + "x");
  b.finish();
  b.start();
  b.append(name);
  EXPECT_EQ(b.finish(), keyOf(name, name.size()));
  b.start();
  b.append("short");
  EXPECT_EQ(b.finish(), (NameKey{"short", 5, 0}));
}

}  // namespace
}  // namespace seqseek
