// The inputs both commands read: the files the names on the command line
// stand for, and each file's bytes.
#include <string>
#include <vector>

#include "bandjpeg.h"
#include "program.h"

std::vector<InputFile> GatherInputs(const Options& options) {
    std::vector<InputFile> files;
    std::vector<EmptyFolder> empty;
    ListInputs(options.files, options.recursive, &files, &empty);
    for (const EmptyFolder& folder : empty)
        Say(folder.path + ": 0 image files (.jpg, .jpeg)" +
            (folder.hasFolders && !options.recursive ? "; -r would walk the folders in it" : ""));
    return files;
}

bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes, FileFailure* failure) {
    return ReadWholeFile(path, bytes, failure, [](const uint8_t* head, size_t size) {
        return FileTypeJpeg(head, static_cast<uint32_t>(size)) != 0;
    });
}
