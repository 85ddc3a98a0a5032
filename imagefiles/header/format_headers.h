// The readers of each format's headers, behind ReadImageHeader; not for use outside this room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

#include "imagefiles/header/image_header.h"

namespace vitralis::header {

// What a reader is handed: the stream, its size and its first bytes, already read. The
// dispatch has checked the signature and that `start` holds the format's fixed header.
struct HeaderInput {
    std::istream& in;
    std::int64_t fileSize;
    const unsigned char* start;
    std::size_t startSize;
};

// Each sets the format, then whatever the file's headers let it tell.
void ReadPng(const HeaderInput& input, ImageHeader& header);
void ReadJpeg(const HeaderInput& input, ImageHeader& header);
void ReadBmp(const HeaderInput& input, ImageHeader& header);
void ReadWebP(const HeaderInput& input, ImageHeader& header);
void ReadPnm(const HeaderInput& input, ImageHeader& header);  // PFM too
void ReadSunRaster(const HeaderInput& input, ImageHeader& header);
void ReadGif(const HeaderInput& input, ImageHeader& header);
void ReadTiff(const HeaderInput& input, ImageHeader& header);
void ReadHdr(const HeaderInput& input, ImageHeader& header);
void ReadExr(const HeaderInput& input, ImageHeader& header);
void ReadJp2(const HeaderInput& input, ImageHeader& header);
void ReadJ2k(const HeaderInput& input, ImageHeader& header);
void ReadHeif(const HeaderInput& input, ImageHeader& header);  // HEIC and AVIF too

// Whether `start` opens a HEIF file: a file-type box naming a HEIF or AVIF brand.
bool IsHeif(const unsigned char* start, std::size_t size);

}  // namespace vitralis::header
