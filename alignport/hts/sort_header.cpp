// The header of a sorted file: the input's header with SO:coordinate on its @HD line.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "alignport/hts/sort_parts.hpp"

namespace seqseek::hts {

std::string coordinateSortedHeaderText(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::string out(text);
  std::size_t line = 0;
  while (line < out.size()) {
    std::size_t end = out.find('\n', line);
    if (end == std::string::npos) end = out.size();
    std::string_view l(out.data() + line, end - line);
    // The byte after the tag must be a tab, a carriage return or the end of the line, so a line
    // starting "@HDX" is passed over.
    if (l.starts_with("@HD") && (l.size() == 3 || l[3] == '\t' || l[3] == '\r')) {
      // A trailing carriage return stays outside the edited span, so the new field lands before it
      // and CRLF text keeps its line ends.
      std::size_t lineEnd = l.ends_with('\r') ? end - 1 : end;
      std::size_t so = std::string_view(out.data() + line, lineEnd - line).find("\tSO:");
      if (so == std::string::npos) {
        out.insert(lineEnd, "\tSO:coordinate");
      } else {
        // For "@HD\tVN:1.6\tSO:unsorted", so is 10 and value 14, just past the four bytes of
        // "\tSO:"; bytes 14 to 21 are replaced.
        std::size_t value = line + so + 4;
        std::size_t valueEnd = out.find('\t', value);
        // The search runs over the whole text, so the tab it finds may belong to a later line; the
        // clamp keeps the replacement inside this one.
        if (valueEnd == std::string::npos || valueEnd > lineEnd) valueEnd = lineEnd;
        out.replace(value, valueEnd - value, "coordinate");
      }
      return out;
    }
    line = end + 1;
  }
  return "@HD\tVN:1.6\tSO:coordinate\n" + out;
}

namespace sorting {

SamHdr sortedHeader(const sam_hdr_t* in) {
  const char* text = sam_hdr_str(const_cast<sam_hdr_t*>(in));
  std::string edited = coordinateSortedHeaderText(
      text ? std::string_view(text, sam_hdr_length(const_cast<sam_hdr_t*>(in)))
           : std::string_view());
  SamHdr h(sam_hdr_init());
  if (!h) fail(SortResult::kWriteFailed);
  const std::int32_t n = in->n_targets;
  h->text = static_cast<char*>(std::malloc(edited.size() + 1));
  // At least one element is asked for, because calloc of zero may return null and would then pass
  // for a failed allocation.
  h->target_len = static_cast<std::uint32_t*>(std::calloc(n > 0 ? n : 1, sizeof(std::uint32_t)));
  h->target_name = static_cast<char**>(std::calloc(n > 0 ? n : 1, sizeof(char*)));
  if (!h->text || !h->target_len || !h->target_name) fail(SortResult::kWriteFailed);
  std::memcpy(h->text, edited.c_str(), edited.size() + 1);
  h->l_text = edited.size();
  for (std::int32_t i = 0; i < n; ++i) {
    h->target_name[i] = strdup(in->target_name[i]);
    if (!h->target_name[i]) fail(SortResult::kWriteFailed);
    h->target_len[i] = in->target_len[i];
    h->n_targets = i + 1;  // what sam_hdr_destroy frees
  }
  return h;
}

}  // namespace sorting
}  // namespace seqseek::hts
