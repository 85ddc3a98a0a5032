// The decode step of a load: what runs inside the decode child, and what the fuzzers drive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imagefiles/header/image_header.h"
#include "imagefiles/readers/loaded_image.h"

namespace vitralis {

// Called once the header has been read and accepted, just before the decoder runs; the
// decoder runs only when it returns true.
using BeforeDecode = std::function<bool(const ImageHeader& header)>;

// Reads `fileName`'s header, refuses what it shows to be too large for `availableBytes` (what
// the memory can take, measured before the caller limited itself), cut short or damaged, then
// decodes the file. The image is always three 8-bit channels in BGR order, whatever the decoder
// returned (grey and alpha are converted), with the file's RGB ICC profile where it carries one.
// Library exceptions become failures.
LoadedImage DecodeImageFile(const std::string& fileName, std::uint64_t availableBytes,
                            const BeforeDecode& beforeDecode);

// The same against the memory available now, with nothing run before the decoder.
LoadedImage DecodeImageFile(const std::string& fileName);

// When the decode of a file of `format` goes to the image library's decoders, which are
// loaded on first use: never, for whatever our own reader leaves to them, or always.
enum class ImageLibraryUse { Never, ForWhatOurReaderLeaves, Always };
ImageLibraryUse ImageLibraryUseFor(ImageHeader::Format format);

// The decoders refuse pictures with more pixels than this: OPENCV_IO_MAX_IMAGE_PIXELS, as the
// image library reads it, or its default.
std::uint64_t DecoderPixelCap();

// Whether a width x height picture, decoded as three 8-bit channels, fits in
// `availableBytes` and under the decoder's own cap of `maxPixels`.
bool DecodedImageFits(std::int64_t width, std::int64_t height, std::uint64_t availableBytes,
                      std::uint64_t maxPixels);

}  // namespace vitralis
