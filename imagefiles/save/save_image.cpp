#include "imagefiles/save/save_image.h"

#include <exception>
#include <fstream>

#include "imagefiles/header/image_header.h"
#include "imagefiles/save/save_check.h"
#include "imagefiles/writers/opencv_codecs.h"

namespace vitralis {

namespace {

// The header reader leaves a JPEG's scans to the decoder; the encoders write the end marker
// last, so a file of ours that does not end with it was cut short.
bool EndsWithJpegEndMarker(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    char end[2] = {};
    return in.seekg(-2, std::ios::end) && in.read(end, 2) && end[0] == '\xFF' && end[1] == '\xD9';
}

SaveFailure Save(const std::string& fileName, const cv::Mat& image)
{
    // Named, since the encoders take a name, not a descriptor: a save killed outright while
    // it encodes leaves this one behind.
    TemporaryFile temporary(fileName, TemporaryFile::Kind::Named);
    if (!temporary.valid()) {
        return DiagnoseDestination(fileName);
    }
    bool written = false;
    try {
        written = WriteImageWithOpenCv(temporary.name(), image);
    } catch (const std::exception&) {
        written = false;
    }
    written = written && temporary.Sync() && WrittenFileIsWhole(temporary.name(), image.cols, image.rows);
    if (!written) {
        // Asked while the partial file still takes its room.
        return FileSystemIsFull(temporary.fd()) ? SaveFailure::DiskFull : SaveFailure::EncoderFailed;
    }
    return temporary.ReplaceTarget() ? SaveFailure::None : DiagnoseDestination(fileName);
}

}  // namespace

bool WrittenFileIsWhole(const std::string& name, int width, int height)
{
    const ImageHeader header = ReadImageHeader(name);
    if (header.format == ImageHeader::Format::Unknown) {
        return true;
    }
    return header.width == width && header.height == height &&
           header.completeness != ImageHeader::Completeness::Truncated &&
           (header.format != ImageHeader::Format::Jpeg || EndsWithJpegEndMarker(name));
}

bool SaveResultImage(const std::string& fileName, const cv::Mat& image, SaveFailure* failure)
{
    SaveFailure why = image.empty() ? SaveFailure::EncoderFailed
                                    : CheckSave(fileName, image.cols, image.rows, image.channels());
    if (why == SaveFailure::None) {
        why = Save(fileName, image);
    }
    if (failure != nullptr) {
        *failure = why;
    }
    return why == SaveFailure::None;
}

}  // namespace vitralis
