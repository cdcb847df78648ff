// Names a parameterized test after its case's `name` member, so a failure says which case.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}
