// Unsigned integers stored in a file's bytes, most or least significant byte first.
#pragma once

#include <cstdint>

namespace vitralis {

// Up to 8 bytes, in the byte order the file states (TIFF and EXIF have both).
inline std::uint64_t Unsigned(const unsigned char* p, int bytes, bool bigEndian)
{
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) {
        value = (value << 8) | p[bigEndian ? k : bytes - 1 - k];
    }
    return value;
}

// Up to 4 bytes.
inline std::uint32_t BigEndian(const unsigned char* p, int bytes)
{
    return static_cast<std::uint32_t>(Unsigned(p, bytes, true));
}

inline std::uint32_t LittleEndian(const unsigned char* p, int bytes)
{
    return static_cast<std::uint32_t>(Unsigned(p, bytes, false));
}

}  // namespace vitralis
