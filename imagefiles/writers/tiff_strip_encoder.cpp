#include "imagefiles/writers/tiff_strip_encoder.h"

#include <algorithm>
#include <cstring>

#include <tiffio.h>

namespace vitralis {

// libtiff's view of the in-memory file: it writes the header, then each strip as it is
// encoded; nothing is ever read back.
struct TiffStripEncoder::Memory {
    std::vector<unsigned char>& bytes;
    std::uint64_t position = 0;
    bool failed = false;

    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }

    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
    {
        Memory& memory = *static_cast<Memory*>(handle);
        const std::uint64_t end = memory.position + static_cast<std::uint64_t>(size);
        if (end > memory.bytes.size()) {
            memory.bytes.resize(end);
        }
        std::memcpy(memory.bytes.data() + memory.position, data, static_cast<std::size_t>(size));
        memory.position = end;
        return size;
    }

    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        Memory& memory = *static_cast<Memory*>(handle);
        const std::uint64_t base = whence == SEEK_CUR   ? memory.position
                                   : whence == SEEK_END ? memory.bytes.size()
                                                        : 0;
        memory.position = base + offset;
        return memory.position;
    }

    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    // The program prints only its own words; an error fails the strips.
    static int OnMessage(TIFF*, void* memory, const char*, const char*, va_list)
    {
        if (memory != nullptr) {
            static_cast<Memory*>(memory)->failed = true;
        }
        return 1;
    }
};

bool SetTiffTags(tiff* file, int width, int height, int channels, int rowsPerStrip)
{
    return TIFFSetField(file, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) == 1 &&
           TIFFSetField(file, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) == 1 &&
           TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
           TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
           TIFFSetField(file, TIFFTAG_PHOTOMETRIC, channels > 1 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) ==
               1 &&
           TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, channels) == 1 &&
           TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
           TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1 &&
           TIFFSetField(file, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
           TIFFSetField(file, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
}

TiffStripEncoder::TiffStripEncoder(int width, int channels, int rowsPerStrip)
    : width_(width), channels_(channels), rowsPerStrip_(rowsPerStrip)
{
}

bool TiffStripEncoder::Encode(unsigned char* samples, int rows)
{
    file_.clear();
    offsets_.clear();
    sizes_.clear();
    Memory memory{file_};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &Memory::OnMessage, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &Memory::OnMessage, nullptr);
    TIFF* file = TIFFClientOpenExt("", "w", &memory, &Memory::Read, &Memory::Write, &Memory::Seek,
                                   &Memory::Close, &Memory::Size, &Memory::Map, &Memory::Unmap, options);
    TIFFOpenOptionsFree(options);
    if (file == nullptr) {
        return false;
    }
    bool ok = SetTiffTags(file, width_, rows, channels_, rowsPerStrip_);
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
    const std::uint32_t strips = ok ? TIFFNumberOfStrips(file) : 0;
    for (std::uint32_t s = 0; ok && s < strips; ++s) {
        const int first = static_cast<int>(s) * rowsPerStrip_;
        const int count = std::min(rowsPerStrip_, rows - first);
        unsigned char* data = samples + static_cast<std::size_t>(first) * rowBytes;
        ok = TIFFWriteEncodedStrip(file, s, data,
                                   static_cast<tmsize_t>(static_cast<std::size_t>(count) * rowBytes)) >= 0 &&
             !memory.failed;
    }
    if (ok) {
        for (std::uint32_t s = 0; s < strips; ++s) {
            offsets_.push_back(TIFFGetStrileOffset(file, s));
            sizes_.push_back(TIFFGetStrileByteCount(file, s));
        }
    }
    TIFFCleanup(file);  // frees without writing a directory
    return ok && !memory.failed;
}

}  // namespace vitralis
