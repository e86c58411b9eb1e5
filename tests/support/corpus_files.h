// The photographs of the corpus directory, for the tests that walk it.
#ifndef BANDJPEG_TESTS_CORPUS_FILES_H
#define BANDJPEG_TESTS_CORPUS_FILES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Paths relative to root of every .jpg or .jpeg file below it (any case),
// sorted; empty when root is not a directory.
std::vector<std::string> CorpusFiles(const std::string& root);

// One test parameter per corpus file; without a corpus a single empty one,
// whose test skips with a message.
std::vector<std::string> CorpusParameters(const std::string& root);

// A test name for a corpus parameter: its path with every other character
// than letters and digits made '_', and its index.
std::string CorpusParameterName(const testing::TestParamInfo<std::string>& info);

#endif
