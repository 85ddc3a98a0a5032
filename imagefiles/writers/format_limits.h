// The largest results the encoders can store, checked before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imagefiles/writers/output_format.h"

namespace vitralis {

// Whether the format that `extension` (".jpg", ".BMP", ...) names can hold an 8-bit image
// of this size. False where the encoder would refuse it (JPEG past 65 500 px a side, WebP
// past 16 383 px) and where it would write a corrupt file and still report success (BMP,
// whose 32-bit size fields cannot describe a file over 4 GiB). Other formats: true.
bool FormatCanHold(const std::string& extension, std::int64_t width, std::int64_t height, int channels);

// Whether the format's encoder refuses a picture this small: JPEG 2000, whose encoder splits
// a picture into more resolution levels than a side under kJpeg2000MinSide px allows.
bool FormatTooSmall(const std::string& extension, std::int64_t width, std::int64_t height);

// The largest side the format holds; nothing for a format limited otherwise, or not at all.
std::optional<std::int64_t> FormatMaxSide(OutputFormat format);

inline constexpr std::int64_t kJpeg2000MinSide = 32;

}  // namespace vitralis
