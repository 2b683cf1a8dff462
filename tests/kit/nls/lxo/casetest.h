// What the case conversion tests share: Unicode's case folding as the build
// wrote it for them (CASEFOLD_TXT, from tools/nls/gen_fold.py), the
// conversions' flags and texts shown as hexadecimal bytes.
#ifndef QEN_TESTS_CASETEST_H
#define QEN_TESTS_CASETEST_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "caseinst.h"
#include "lxo.h"

namespace casetest {

using caseinst::kSI;
using caseinst::kSO;
using Bytes = std::vector<uint8_t>;

// The conversions to a case with a result of exact length.
inline constexpr uint32_t kUpper = LXO_EXACTLEN | LXO_CASE_UPPER;
inline constexpr uint32_t kLower = LXO_EXACTLEN | LXO_CASE_LOWER;
inline constexpr uint32_t kInitCap = LXO_EXACTLEN | LXO_CASE_INITCAP;

// The bytes of b in hexadecimal ("C3 A9 "): texts compared this way fail
// with readable messages.
inline std::string hex(const Bytes &b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

// The reference folds; a file that cannot be read fails the test.
inline nlsw::FoldMap folds() {
  std::string err;
  nlsw::FoldMap m = caseinst::read_folds(CASEFOLD_TXT, err);
  EXPECT_TRUE(err.empty()) << err;
  return m;
}

}  // namespace casetest

#endif
