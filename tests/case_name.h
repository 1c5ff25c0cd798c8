// The name of each case of a table test, for INSTANTIATE_TEST_SUITE_P: the
// case's own `name` field, so that a failure names the row.
#pragma once

#include <string>

struct CaseName {
  template <typename TestInfo>
  std::string operator()(const TestInfo& info) const {
    return std::string(info.param.name);
  }
};
