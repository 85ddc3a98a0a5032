/*
 * Pulls the embedded ICC profile out of a PNG, JPEG, TIFF or WebP file and keeps it only when its
 * header marks it as a whole RGB profile. ReadIccProfile picks a reader by format. Each reader
 * opens the file itself and returns an empty vector on any failure. PNG and JPEG errors leave
 * through setjmp and longjmp to a single cleanup path, TIFF messages go to handlers that discard
 * them, and WebP is walked chunk by chunk without a library.
 */
#include "imagefiles/readers/icc_profile_reader.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vitralis {

namespace {

// ICC header fields are stored most significant byte first: bytes 00 00 02 30 give 560.
std::uint32_t BigEndian32(const unsigned char* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// RIFF sizes are least significant byte first: bytes 30 02 00 00 give 560.
std::uint32_t LittleEndian32(const unsigned char* p)
{
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng reads the chunks before the first IDAT, where an iCCP chunk must be.
void PngEscape(png_structp png, png_const_charp)
{
    // Returns to the setjmp in PngProfileInto with 1, so a libpng error ends the read there
    // instead of returning into libpng.
    png_longjmp(png, 1);
}

// Warnings are dropped without a word.
void PngIgnore(png_structp, png_const_charp) {}

// Nothing with a destructor lives between the setjmp and libpng's longjmp.
bool PngProfileInto(std::FILE* file, std::vector<unsigned char>& profile)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngEscape, PngIgnore);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    bool found = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        // Any chunk larger than the profile cap plus 4096 bytes of slack makes libpng raise an
        // error, which jumps out instead of allocating for it.
        png_set_chunk_malloc_max(png, kMaxIccProfileBytes + 4096);
        png_init_io(png, file);
        png_read_info(png, info);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 size = 0;
        // The bytes belong to info and are freed by png_destroy_read_struct, so they are copied
        // first.
        if (png_get_iCCP(png, info, &name, &compression, &data, &size) == PNG_INFO_iCCP && data != nullptr) {
            profile.assign(data, data + size);
            found = true;
        }
    }
    // Reached both after a normal read and after the jump; info is passed only when it was
    // created.
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return found;
}

std::vector<unsigned char> PngProfile(const std::string& fileName)
{
    std::vector<unsigned char> profile;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (file == nullptr || !PngProfileInto(file.get(), profile)) {
        profile.clear();
    }
    return profile;
}

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

void JpegEscape(j_common_ptr info)
{
    // err points at base, the first member of JpegErrors, so the cast reaches the jump buffer.
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

void JpegIgnore(j_common_ptr) {}

// libjpeg joins the APP2 segments by their sequence numbers; only the header is read.
bool JpegProfileInto(std::FILE* file, std::vector<unsigned char>& profile)
{
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegEscape;
    errors.base.output_message = JpegIgnore;
    errors.base.emit_message = [](j_common_ptr, int) {};
    JOCTET* data = nullptr;
    unsigned int size = 0;
    bool found = false;
    // After a jump, setjmp returns nonzero and control falls through to the cleanup below with
    // found still false.
    if (setjmp(errors.escape) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        // APP2 markers must be saved before jpeg_read_header reads past them, or
        // jpeg_read_icc_profile finds nothing; 0xFFFF keeps each segment whole.
        jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && jpeg_read_icc_profile(&info, &data, &size) &&
            data != nullptr) {
            profile.assign(data, data + size);
            found = true;
        }
    }
    // jpeg_read_icc_profile hands over a malloc'd buffer, so it is freed here; data stays null
    // when nothing was read.
    std::free(data);
    jpeg_destroy_decompress(&info);
    return found;
}

std::vector<unsigned char> JpegProfile(const std::string& fileName)
{
    std::vector<unsigned char> profile;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (file == nullptr || !JpegProfileInto(file.get(), profile)) {
        profile.clear();
    }
    return profile;
}

int TiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

std::vector<unsigned char> TiffProfile(const std::string& fileName)
{
    std::vector<unsigned char> profile;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return profile;
    }
    // Set before the open, so messages raised while TIFFOpenExt parses the header are discarded
    // too.
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
    TIFF* tiff = TIFFOpenExt(fileName.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        return profile;
    }
    std::uint32_t size = 0;
    void* data = nullptr;
    // The tag comes from the directory current after opening, the first one; the buffer belongs to
    // tiff and is copied before TIFFClose.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) == 1 && data != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        profile.assign(bytes, bytes + size);
    }
    TIFFClose(tiff);
    return profile;
}

// The RIFF chunks after the file's header, each padded to an even size.
std::vector<unsigned char> WebPProfile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff)) {
        return {};
    }
    // The RIFF size counts the bytes after its first eight: a field of 1000 gives an end of 1008.
    const std::uint64_t end = std::uint64_t{LittleEndian32(riff + 4)} + 8;
    std::uint64_t at = sizeof riff;
    // At most 64 chunks are visited, and only while a whole chunk header still fits before the
    // declared end.
    for (int chunk = 0; chunk < 64 && at + 8 <= end; ++chunk) {
        unsigned char head[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head), sizeof head)) {
            return {};
        }
        const std::uint32_t size = LittleEndian32(head + 4);
        if (std::memcmp(head, "ICCP", 4) == 0) {
            // The cap is checked before the vector is sized, so a huge declared size allocates
            // nothing.
            if (size > kMaxIccProfileBytes) {
                return {};
            }
            std::vector<unsigned char> profile(size);
            if (!in.read(reinterpret_cast<char*>(profile.data()), size)) {
                return {};
            }
            return profile;
        }
        if (std::memcmp(head, "VP8 ", 4) == 0 || std::memcmp(head, "VP8L", 4) == 0) {
            return {};  // the profile comes before the picture's data
        }
        // A chunk of size 13 moves the offset by 8 + 13 + 1 = 22 bytes to the next header.
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    return {};
}

}  // namespace

bool IsRgbIccProfile(const std::vector<unsigned char>& profile)
{
    // The ICC header takes 128 bytes. The size field at offset 0 must equal the vector's length,
    // so a cut-off or padded profile fails.
    return profile.size() >= 128 && profile.size() <= kMaxIccProfileBytes &&
           BigEndian32(profile.data()) == profile.size() &&
           std::memcmp(profile.data() + 36, "acsp", 4) == 0 &&
           std::memcmp(profile.data() + 16, "RGB ", 4) == 0;
}

std::vector<unsigned char> ReadIccProfile(const std::string& fileName, ImageHeader::Format format)
{
    std::vector<unsigned char> profile;
    switch (format) {
    case ImageHeader::Format::Png:
        profile = PngProfile(fileName);
        break;
    case ImageHeader::Format::Jpeg:
        profile = JpegProfile(fileName);
        break;
    case ImageHeader::Format::Tiff:
        profile = TiffProfile(fileName);
        break;
    case ImageHeader::Format::WebP:
        profile = WebPProfile(fileName);
        break;
    default:
        break;
    }
    // Every reader's result passes this check, including WebP's, which is only bounded by size
    // when it is read.
    if (!IsRgbIccProfile(profile)) {
        profile.clear();
    }
    return profile;
}

}  // namespace vitralis
