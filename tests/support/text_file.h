// A whole file as text, for tests that read what a program wrote.
#ifndef QEN_TEST_TEXT_FILE_H
#define QEN_TEST_TEXT_FILE_H

#include <stddef.h>

#include <fstream>
#include <string>

// More than any file a test reads: the logs, outputs and data files the
// tests write are a few MiB at most.
inline constexpr size_t kTextFileMax = size_t{64} << 20;

// The file's contents; empty when it cannot be read or holds more than
// limit bytes.
inline std::string read_file(const std::string& path, size_t limit = kTextFileMax)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    constexpr size_t kChunk = 64 * 1024;
    std::string text;
    char buf[kChunk];
    while (in.read(buf, sizeof buf), in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > limit)
            return "";
    }
    return in.bad() ? "" : text;
}

#endif
