// The corpus of a fuzz target, for its smoke test (the GoogleTest program
// that feeds the target its corpus and inputs made on the spot in every tree
// that is not a libFuzzer tree; cmake/QenTest.cmake, qen_fuzz).
#ifndef QEN_TEST_FUZZ_CORPUS_H
#define QEN_TEST_FUZZ_CORPUS_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

// More than a corpus file holds: the fuzzers' inputs are a few KiB.
inline constexpr size_t kCorpusFileMax = 1 << 20;

// The files of the corpus folder dir, each whole, in the order of their
// names. A corpus is never empty: an empty or unreadable folder, a file that
// cannot be read (a folder among the files) or one over kCorpusFileMax bytes
// fails the test.
inline std::vector<std::vector<uint8_t>> corpus_inputs(const std::string &dir) {
  std::vector<std::filesystem::path> files;
  std::error_code err;
  for (std::filesystem::directory_iterator it(dir, err), end; !err && it != end; it.increment(err))
    files.push_back(it->path());
  EXPECT_FALSE(err) << dir << ": " << err.message();
  EXPECT_FALSE(files.empty()) << dir << ": no corpus";
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto &path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(kCorpusFileMax + 1);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in.is_open() && !in.bad()) << path << ": not read";
    bytes.resize(static_cast<size_t>(in.gcount()));
    EXPECT_LE(bytes.size(), kCorpusFileMax) << path;
    inputs.push_back(std::move(bytes));
  }
  return inputs;
}

#endif
