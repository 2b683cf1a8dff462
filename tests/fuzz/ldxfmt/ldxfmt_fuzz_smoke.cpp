// Feeds the fuzz target every file of its corpus, and the corpus texts with
// every handle, compile and a few rooms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(LdxfmtFuzzSmoke, CorpusWithEveryHandle) {
  std::vector<std::vector<uint8_t>> inputs = corpus_inputs(QEN_SOURCE_DIR "/tests/fuzz/ldxfmt/corpus");
  ASSERT_FALSE(inputs.empty());
  for (auto in : inputs) {
    if (in.size() < 2) continue;
    for (unsigned pick = 0; pick < 32; ++pick)
      for (uint8_t room : {uint8_t(0), uint8_t(7), uint8_t(30), uint8_t(255)}) {
        in[0] = uint8_t(pick);
        in[1] = room;
        EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
      }
  }
}
