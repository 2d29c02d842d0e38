// The local cache of what the project would write beside a remote file: the lookup table of a
// remote index, the .gzi of a remote BGZF file, the checkpoint index of a remote gzip file, the
// entry index built for a remote data file. Nothing is ever written to the remote store.
//
// The folder is $SEQSEEK_CACHE_DIR when set, else $XDG_CACHE_HOME/seqseek, else
// $HOME/.cache/seqseek. A file there is named by a hash of the URL, a hash of the version of the
// remote file it was made from (its size and fingerprint), and the URL's last component with the
// suffix, e.g. 5f0c2a7e91d4b3c8-a1b2c3d4e5f60718-ref.fa.gz.gzi: a new version of the remote file
// never meets what was made from an older one, and the folder may be emptied at any time.
#pragma once

#include <string>
#include <string_view>

#include "hts/gzip_source.hpp"

namespace seqseek::hts {

// The cache folder (not created).
std::string cacheFolder();

// The local path that stands for `name` followed by `suffix`: that very path for a local name;
// for a remote one, its file in the cache folder for the version `stamp` describes. The folder
// is created when missing; when it cannot be, the path names it all the same and a write there
// fails, which callers take as a folder that refuses the file (they keep what they made in
// memory).
std::string besidePath(const std::string& name, std::string_view suffix, const SourceStamp& stamp);

// Removes the files of the cache folder made for other versions of the same URL and suffix as
// `cached` (a path besidePath gave), and what was made from them (NAME.idx.lookup with
// NAME.idx): called once a new one is in place. Does nothing for a path outside the cache
// folder.
void forgetOtherVersions(const std::string& cached);

}  // namespace seqseek::hts
