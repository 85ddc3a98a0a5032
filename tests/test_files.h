// Scratch folders and small generated pictures for the tests that go through files.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vitralis::testing {

// A fresh folder under the test's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted; a stray temporary file shows up here.
    std::vector<std::string> Names() const;

private:
    std::string path_;
};

// A smooth colour picture with some noise, so that patches differ from each other.
cv::Mat TestPicture(int width, int height, int type = CV_8UC3);

// Uniform noise: no format can squeeze it, so every byte of a writer's path is exercised.
cv::Mat NoiseImage(int width, int height, int type = CV_8UC3);

void WriteBytes(const std::string& fileName, const std::string& bytes);
std::string ReadBytes(const std::string& fileName);  // empty unless a regular file
bool Exists(const std::string& fileName);

// Writes `image` with OpenCV in the format the name's extension names; fails the test otherwise.
void WritePicture(const std::string& fileName, const cv::Mat& image);

// A JPEG of `image` carrying an EXIF orientation tag (6: to be turned 90 degrees clockwise).
std::string JpegWithOrientation(const cv::Mat& image, int orientation);
// `jpeg` with an APP1 Exif segment carrying `orientation` right after its start marker.
std::string WithExifOrientation(const std::string& jpeg, int orientation);

// A tiny PNG whose header declares width x height but whose data is a few empty rows.
std::string PngDeclaring(unsigned width, unsigned height);

// A valid 1 x 1 GIF written by hand: black, marked transparent, white unused.
std::string TinyGif();

bool RunningAsRoot();

// A 1 MiB tmpfs mounted on a new folder `folder`, until this goes; mounted() is false where the
// machine does not let the test mount one (it needs root).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// Every name in `folder`, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

// The names of the regular files in `folder`, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

}  // namespace vitralis::testing
