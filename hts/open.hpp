// Opening a BGZF reader, the three ways the project needs one. Each returns no reader (with
// errno set where the system gave a reason) when the file cannot be opened; callers raise their
// own error.
#pragma once

#include <string>

#include "hts/handles.hpp"

namespace seqseek::hts {

// The file at path.
Bgzf openBgzf(const std::string& path);

// The file open as fd (not owned), through a file description of its own: reads through it
// never move fd's offset, and several readers of one descriptor do not disturb each other.
Bgzf openBgzfApart(int fd);

// The file open as fd, over a duplicate of the descriptor that the reader owns. The duplicate
// shares fd's offset, so it suits a reader that seeks before it reads.
Bgzf openBgzfDuplicate(int fd);

}  // namespace seqseek::hts
