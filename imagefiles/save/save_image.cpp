#include "imagefiles/save/save_image.h"

#include <cerrno>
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

// A write, sync or rename that failed: why, from the errno it left.
SaveFailure SystemFailure(int fd, FailureCause& cause)
{
    cause.error = errno;
    return WriteFailure(fd, cause.error);
}

SaveFailure Save(const std::string& fileName, const OutputFormat& format, const cv::Mat& image,
                 const std::vector<unsigned char>& iccProfile, FailureCause& cause)
{
    // Unnamed until it replaces the target, so that a save killed outright, even while it
    // encodes, leaves nothing beside the target.
    TemporaryFile temporary(fileName);
    if (!temporary.valid()) {
        cause.error = temporary.error();
        return DiagnoseDestination(fileName);
    }
    std::vector<unsigned char> bytes;
    bool encoded = false;
    try {
        encoded = EncodeImageWithOpenCv(format, image, bytes, iccProfile);
    } catch (const std::exception& error) {
        cause.library = error.what();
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
        return SystemFailure(temporary.fd(), cause);
    }
    std::vector<unsigned char>().swap(bytes);
    if (!WrittenFileIsWhole(temporary.name(), image.cols, image.rows)) {
        return FileSystemIsFull(temporary.fd()) ? SaveFailure::DiskFull : SaveFailure::EncoderFailed;
    }
    if (!temporary.ReplaceTarget()) {
        cause.error = errno;
        return DiagnoseDestination(fileName);
    }
    return SaveFailure::None;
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
                     SaveFailure* failure, FailureCause* cause, const std::vector<unsigned char>& iccProfile)
{
    FailureCause told;
    SaveFailure why = image.empty()
                          ? SaveFailure::EncoderFailed
                          : CheckSave(fileName, format, image.cols, image.rows, image.channels(), &told);
    if (why == SaveFailure::None) {
        why = Save(fileName, format, image, iccProfile, told);
    }
    if (failure != nullptr) {
        *failure = why;
    }
    if (cause != nullptr) {
        *cause = why == SaveFailure::None ? FailureCause() : told;
    }
    return why == SaveFailure::None;
}

bool SaveResultImage(const std::string& fileName, const cv::Mat& image, SaveFailure* failure,
                     FailureCause* cause)
{
    return SaveResultImage(fileName, OutputFormatOfFile(fileName), image, failure, cause);
}

}  // namespace vitralis
