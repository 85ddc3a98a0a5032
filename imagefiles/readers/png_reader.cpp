#include "imagefiles/readers/png_reader.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <png.h>

#include "imagefiles/readers/exif_orientation.h"

namespace vitralis {

namespace {

// The loader's own cap on a side, whatever the pixel count allows.
constexpr png_uint_32 kMaxSide = png_uint_32{1} << 20;

// What libpng said of the error that ended the read, and the errno of a read that failed,
// taken while errno is still that read's: libpng reports a short read at once.
void NoteError(png_structp png, png_const_charp message)
{
    auto* cause = static_cast<FailureCause*>(png_get_error_ptr(png));
    cause->library = std::string("libpng: ") + (message != nullptr ? message : "");
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (cause->error == 0 && file != nullptr && std::ferror(file) != 0) {
        cause->error = errno;
    }
}

[[noreturn]] void Escape(png_structp png, png_const_charp message)
{
    NoteError(png, message);
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
};

// Both steps below hold nothing with a destructor between their setjmp and libpng's longjmp.
bool ReadHeader(png_structp png, png_infop info, Header* header)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType, nullptr,
                 nullptr, nullptr);
    return true;
}

// The loader's transformations for a colour destination of 8-bit samples, then the rows.
bool ReadRows(png_structp png, png_infop info, png_infop endInfo, const Header& header, png_bytepp rows,
              png_size_t rowBytes)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    if (header.bitDepth == 16) {
        png_set_strip_16(png);
    }
    png_set_strip_alpha(png);
    if (header.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if ((header.colorType & PNG_COLOR_MASK_COLOR) == 0 && header.bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if ((header.colorType & PNG_COLOR_MASK_COLOR) != 0) {
        png_set_bgr(png);
    } else {
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, endInfo);
    return true;
}

// An eXIf chunk before the image data counts first, then one after it.
int Orientation(png_structp png, png_infop info, png_infop endInfo)
{
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_valid(png, info, PNG_INFO_eXIf) != 0) {
        png_get_eXIf_1(png, info, &size, &exif);
    } else if (png_get_valid(png, endInfo, PNG_INFO_eXIf) != 0) {
        png_get_eXIf_1(png, endInfo, &size, &exif);
    }
    return exif != nullptr && size > 0 ? TiffExifOrientation(exif, size) : 1;
}

class PngRead {
public:
    // `cause` gets libpng's words; it outlives the read.
    explicit PngRead(FailureCause& cause)
        : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &cause, Escape, IgnoreWarning)),
          info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr),
          endInfo_(png_ != nullptr ? png_create_info_struct(png_) : nullptr)
    {
    }
    ~PngRead() { png_destroy_read_struct(&png_, &info_, &endInfo_); }
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;

    cv::Mat Decode(std::FILE* file, std::uint64_t maxPixels)
    {
        if (png_ == nullptr || info_ == nullptr || endInfo_ == nullptr) {
            return cv::Mat();
        }
        png_init_io(png_, file);
        Header header;
        if (!ReadHeader(png_, info_, &header) || header.width > kMaxSide || header.height > kMaxSide ||
            std::uint64_t{header.width} * header.height > maxPixels) {
            return cv::Mat();
        }
        cv::Mat image;
        std::vector<png_bytep> rows;
        try {
            image.create(static_cast<int>(header.height), static_cast<int>(header.width), CV_8UC3);
            rows.resize(header.height);
        } catch (const std::exception&) {
            return cv::Mat();
        }
        for (int y = 0; y < image.rows; ++y) {
            rows[static_cast<std::size_t>(y)] = image.ptr(y);
        }
        if (!ReadRows(png_, info_, endInfo_, header, rows.data(), image.step[0])) {
            return cv::Mat();
        }
        return Oriented(image, Orientation(png_, info_, endInfo_));
    }

private:
    png_structp png_;
    png_infop info_;
    png_infop endInfo_;
};

cv::Mat Decode(std::FILE* file, std::uint64_t maxPixels, FailureCause* cause)
{
    FailureCause said;
    if (file == nullptr) {
        said.error = errno;
    }
    cv::Mat image;
    try {
        image = file != nullptr ? PngRead(said).Decode(file, maxPixels) : cv::Mat();
    } catch (const std::exception&) {
        image.release();  // the turn could not allocate its copy
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    if (image.empty() && cause != nullptr) {
        *cause = said;
    }
    return image;
}

}  // namespace

cv::Mat ReadPngFile(const std::string& fileName, std::uint64_t maxPixels, FailureCause* cause)
{
    return Decode(std::fopen(fileName.c_str(), "rb"), maxPixels, cause);
}

cv::Mat ReadPng(const unsigned char* data, std::size_t size, std::uint64_t maxPixels, FailureCause* cause)
{
    return Decode(fmemopen(const_cast<unsigned char*>(data), size, "rb"), maxPixels, cause);
}

}  // namespace vitralis
