// The hostile and unusual input files, made on the spot, shared by the command's and the
// command-line front end's tests.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "tests/test_files.h"

namespace vitralis::testing {

struct InputCase {
    std::string name;
    std::string path;
    const char* message;            // what the user is told; null when the file loads and runs
    cv::Size decodedSize;           // for files that load: the picture the patchwork is made from
    bool meaningfulForRoot = true;  // false: root reads it anyway
    cv::Mat expected = {};          // when set, the exact picture it loads as (GIF)
    std::string detailStart = {};   // when set, how the line that says why starts
};

// Creates the files in `dir` and returns one row per file.
std::vector<InputCase> MakeInputCases(const TempDir& dir);

// A picture its decoder's library refuses as damaged, and how what the library said starts.
struct DamagedPicture {
    const char* name;
    const char* fileName;
    std::string bytes;
    std::string words;
};

std::vector<DamagedPicture> DamagedPictures();

}  // namespace vitralis::testing
