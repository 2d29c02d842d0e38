// The one shape of an alignport error case: a name, the call to make (given the suite's
// context: its files), and the identifier and message it must raise, written as literals.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/call.hpp"

namespace seqseek::test::alignport {

template <class Context>
struct ErrorCase {
  const char* name;
  std::function<Outcome(const Context&)> run;
  const char* identifier;
  const char* message;
};

template <class Context>
void PrintTo(const ErrorCase<Context>& c, std::ostream* os) {
  *os << c.name;
}

// Runs the case and checks its identifier and message (the call itself checks that no
// descriptor is left open); returns the outcome for any further check.
template <class Context>
Outcome expectRaises(const ErrorCase<Context>& c, const std::type_identity_t<Context>& context) {
  Outcome o = c.run(context);
  EXPECT_EQ(o.identifier, c.identifier);
  EXPECT_EQ(o.message, c.message);
  return o;
}

// The test name of a case, for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// A list of inputs for call(): inputs(str("bamsort"), num(1)).
template <class... Inputs>
std::vector<ArrayPtr> inputs(Inputs... in) {
  std::vector<ArrayPtr> list;
  (list.push_back(std::move(in)), ...);
  return list;
}

}  // namespace seqseek::test::alignport
