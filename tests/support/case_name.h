// Parameterized tests named, and their cases printed, by each case's `name` member, so a failure
// says which case.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

namespace test_support {

// Prints a case as its name rather than its bytes. Found by argument-dependent lookup, so a test
// file brings it in with `using test_support::operator<<;` in the namespace of its cases.
template <typename Case, typename = decltype(std::declval<Case>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name;
}

}  // namespace test_support
