/*
 * Lists the JPEG files below a directory and turns them into test parameters and test names.
 */
#include "corpus_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

std::vector<std::string> CorpusFiles(const std::string& root) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error code argument a missing root gives false instead of an exception.
    if (!fs::is_directory(root, error)) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".jpeg"))
            files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    // Directory iteration has no fixed order; sorting keeps the index in each test name stable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> CorpusParameters(const std::string& root) {
    std::vector<std::string> files = CorpusFiles(root);
    if (files.empty()) files.push_back("");
    return files;
}

std::string CorpusParameterName(const testing::TestParamInfo<std::string>& info) {
    if (info.param.empty()) return "NoCorpus";
    std::string name;
    for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // The index keeps names apart that the replacement makes equal: a-b.jpg and a_b.jpg both
    // become a_b_jpg.
    return name + "_" + std::to_string(info.index);
}
