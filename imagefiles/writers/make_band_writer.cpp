/*
 * Gates the format table's writer and file-size functions behind one check, so neither is called
 * for a non-streamed format or for an image that does not have positive sides and 8-bit samples in
 * 1, 3 or 4 channels.
 */
#include "imagefiles/writers/make_band_writer.h"

namespace vitralis {

namespace {

bool Streamable(const OutputFormat& format, int width, int height, int type)
{
    const int channels = CV_MAT_CN(type);
    return format.kind == FormatKind::Streamed && width > 0 && height > 0 && CV_MAT_DEPTH(type) == CV_8U &&
           (channels == 1 || channels == 3 || channels == 4);
}

}  // namespace

std::unique_ptr<BandWriter> MakeBandWriter(const OutputFormat& format, int fd, int width, int height,
                                           int type, const WriterOptions& options)
{
    if (!Streamable(format, width, height, type)) {
        return nullptr;
    }
    return format.makeWriter(fd, width, height, CV_MAT_CN(type), options);
}

std::optional<std::uint64_t> KnownFileSize(const OutputFormat& format, int width, int height, int type)
{
    // This is still nothing where the row has no fileBytes, as for JPEG, PNG and TIFF.
    if (!Streamable(format, width, height, type) || format.fileBytes == nullptr) {
        return std::nullopt;
    }
    return format.fileBytes(width, height, CV_MAT_CN(type));
}

}  // namespace vitralis
