#include "imagefiles/save/save_image.h"

#include <exception>
#include <fstream>
#include <optional>
#include <vector>

#include "imagefiles/header/image_header.h"
#include "imagefiles/save/save_check.h"
#include "imagefiles/writers/opencv_codecs.h"
#include "imagefiles/writers/write_all.h"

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

SaveFailure Save(const std::string& fileName, const OutputFormat& format, const cv::Mat& image)
{
    // Unnamed until it replaces the target, so that a save killed outright, even while it
    // encodes, leaves nothing beside the target.
    TemporaryFile temporary(fileName);
    if (!temporary.valid()) {
        return DiagnoseDestination(fileName);
    }
    std::vector<unsigned char> bytes;
    bool encoded = false;
    try {
        encoded = EncodeImageWithOpenCv(format, image, bytes);
    } catch (const std::exception&) {
        encoded = false;
    }
    if (!encoded) {
        return SaveFailure::EncoderFailed;
    }
    // The file's size is known before its first byte: a disk without room for it is told so
    // without writing any of it.
    const std::optional<std::uint64_t> room = FileSystemFreeSpace(temporary.fd());
    if (room && *room < bytes.size()) {
        return SaveFailure::DiskFull;
    }
    if (!WriteAll(temporary.fd(), bytes.data(), bytes.size()) || !temporary.Sync()) {
        return WriteFailure(temporary.fd());
    }
    std::vector<unsigned char>().swap(bytes);
    if (!WrittenFileIsWhole(temporary.name(), image.cols, image.rows)) {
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

bool SaveResultImage(const std::string& fileName, const OutputFormat& format, const cv::Mat& image,
                     SaveFailure* failure)
{
    SaveFailure why = image.empty() ? SaveFailure::EncoderFailed
                                    : CheckSave(fileName, format, image.cols, image.rows, image.channels());
    if (why == SaveFailure::None) {
        why = Save(fileName, format, image);
    }
    if (failure != nullptr) {
        *failure = why;
    }
    return why == SaveFailure::None;
}

bool SaveResultImage(const std::string& fileName, const cv::Mat& image, SaveFailure* failure)
{
    return SaveResultImage(fileName, OutputFormatOfFile(fileName), image, failure);
}

}  // namespace vitralis
