// zulrun's answer as one JSON object, and the value texts the other output forms share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/zulrt.hpp"

namespace seqseek::zulrun {

// A JSON string literal of bytes: valid UTF-8 is kept, a byte that is not becomes the escape
// \udcXX of its unit, the rule by which kvCreateString reads it.
std::string jsonText(std::string_view bytes);
// A JSON string literal of 16-bit code units: surrogate pairs and other characters as UTF-8, a
// lone surrogate as its \uXXXX escape, so that every code unit survives.
std::string jsonCodeUnits(const std::uint16_t* units, std::size_t count);

// {"class": C, "dims": [...], "data": D} for one array (with "imag" for a complex one), or null.
std::string arrayJson(const kvArray* array);
// The whole answer: {"outputs": [...], "console": "...", "error": null | {...}}. On error the
// outputs are empty.
std::string resultJson(const std::vector<rt::ArrayPtr>& outputs, std::string_view console,
                       const rt::CallError* error);

// Element i of a numeric or logical array as a reader sees it: the shortest text that reads back
// as the same double, integers exact, NaN, Inf and -Inf bare, a complex one as re+imi.
std::string valueText(const kvArray* array, std::size_t i);
// The dimensions joined by separator ("2x3").
std::string dimsText(const kvArray* array, const char* separator);

}  // namespace seqseek::zulrun
