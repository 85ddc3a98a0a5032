/*
 * Finds a file's format from its first bytes and hands the stream to that format's header reader.
 * ReadImageHeader measures the file, reads up to 4096 bytes from the start, and tests the
 * signatures in a fixed order, where the first match wins. A file that cannot be opened or
 * measured, or that matches no signature, gives a default ImageHeader.
 */
#include "imagefiles/header/image_header.h"

#include <array>
#include <cctype>
#include <cstring>
#include <fstream>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"

namespace vitralis {

ImageHeader ReadImageHeader(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return ImageHeader{};
    }
    return ReadImageHeader(in);
}

ImageHeader ReadImageHeader(std::istream& in)
{
    ImageHeader header;
    in.seekg(0, std::ios::end);
    // The size is found by seeking to the end. tellg gives -1 when the stream cannot seek, and
    // then nothing is read.
    const std::int64_t fileSize = in.tellg();
    if (fileSize < 0) {
        return header;
    }
    in.seekg(0);
    // Enough for every fixed header and for netpbm headers with a few comment lines.
    std::array<unsigned char, 4096> start{};
    in.read(reinterpret_cast<char*>(start.data()), start.size());
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    // A file shorter than 4096 bytes leaves eof and fail set, so they are cleared here to let the
    // readers seek and read again. got is the number of bytes actually read, and each test below
    // requires enough of them for its format's fixed header.
    in.clear();
    const unsigned char* s = start.data();
    const header::HeaderInput input{in, fileSize, s, got};

    if (got >= 24 && std::memcmp(s, "\x89PNG\r\n\x1a\n", 8) == 0) {
        header::ReadPng(input, header);
    } else if (got >= 3 && s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF) {
        header::ReadJpeg(input, header);
    } else if (got >= 26 && s[0] == 'B' && s[1] == 'M') {
        header::ReadBmp(input, header);
    } else if (got >= 30 && std::memcmp(s, "RIFF", 4) == 0 && std::memcmp(s + 8, "WEBP", 4) == 0) {
        header::ReadWebP(input, header);
    } else if (got >= 3 && s[0] == 'P' && std::strchr("123456fF", s[1]) != nullptr && s[1] != '\0' &&
               std::isspace(s[2])) {
        header::ReadPnm(input, header);
    } else if (got >= 32 && BigEndian(s, 4) == 0x59A66A95u) {
        header::ReadSunRaster(input, header);
    } else if (got >= 13 && (std::memcmp(s, "GIF87a", 6) == 0 || std::memcmp(s, "GIF89a", 6) == 0)) {
        header::ReadGif(input, header);
    } else if (got >= 16 && (std::memcmp(s, "II*\0", 4) == 0 || std::memcmp(s, "MM\0*", 4) == 0 ||
                             std::memcmp(s, "II+\0", 4) == 0 || std::memcmp(s, "MM\0+", 4) == 0)) {
        header::ReadTiff(input, header);
    } else if ((got >= 6 && std::memcmp(s, "#?RGBE", 6) == 0) ||
               (got >= 10 && std::memcmp(s, "#?RADIANCE", 10) == 0)) {
        header::ReadHdr(input, header);
    } else if (got >= 8 && std::memcmp(s, "\x76\x2f\x31\x01", 4) == 0) {
        header::ReadExr(input, header);
    } else if (got >= 12 && std::memcmp(s, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) {
        header::ReadJp2(input, header);
    } else if (got >= 24 && std::memcmp(s, "\xff\x4f\xff\x51", 4) == 0) {
        header::ReadJ2k(input, header);
    } else if (header::IsHeif(s, got)) {
        header::ReadHeif(input, header);
    }
    return header;
}

}  // namespace vitralis
