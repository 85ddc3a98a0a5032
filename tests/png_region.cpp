// Counts the pixels of a screenshot (binary PPM) that differ from the same-sized region of a
// PNG at X, Y, reading the PNG row by row: a gigapixel result is never held in memory.
// Usage: png_region PNG X Y SCREENSHOT.ppm; prints the count, exits 0 when it is 0.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <png.h>

namespace {

// Fills rgb with width * height * 3 bytes, row after row, and returns true only when the "P6"
// header has a maximum value of 255, both sizes are positive and the whole body could be read.
bool ReadPpm(const char* path, int& width, int& height, std::vector<unsigned char>& rgb)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    int maxValue = 0;
    // The fgetc consumes the single whitespace byte that ends the header. For "P6 4 2 255\n", the
    // 24 pixel bytes then start right after the newline.
    const bool header = std::fscanf(file, "P6 %d %d %d", &width, &height, &maxValue) == 3 &&
                        maxValue == 255 && std::fgetc(file) != EOF && width > 0 && height > 0;
    // A bad header leaves rgb empty, so fread is never reached with a meaningless size.
    rgb.resize(header ? static_cast<std::size_t>(width) * height * 3 : 0);
    const bool body = header && std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size();
    std::fclose(file);
    return body;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: png_region PNG X Y SCREENSHOT.ppm\n");
        return 2;
    }
    const long x = std::strtol(argv[2], nullptr, 10);
    const long y = std::strtol(argv[3], nullptr, 10);
    int width = 0;
    int height = 0;
    std::vector<unsigned char> shot;
    if (!ReadPpm(argv[4], width, height, shot)) {
        std::fprintf(stderr, "png_region: cannot read %s\n", argv[4]);
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng longjmps back to this setjmp when a later read fails, so a corrupt PNG also ends with
    // exit code 2.
    if (file == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "png_region: cannot read %s\n", argv[1]);
        return 2;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const long pngWidth = static_cast<long>(png_get_image_width(png, info));
    const long pngHeight = static_cast<long>(png_get_image_height(png, info));
    // Only 8-bit, non-interlaced RGB rows are 3 bytes per pixel like the PPM. The region must lie
    // wholly inside the PNG.
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || x < 0 || y < 0 || x + width > pngWidth ||
        y + height > pngHeight) {
        std::fprintf(stderr, "png_region: %s is no 8-bit RGB picture holding that region\n", argv[1]);
        return 2;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(pngWidth) * 3);
    long differing = 0;
    // Rows arrive in order. Rows above y are decoded only to skip them, and the loop stops after
    // the region's last row, so later rows are never read.
    for (long r = 0; r < y + height; ++r) {
        png_read_row(png, row.data(), nullptr);
        if (r < y) {
            continue;
        }
        // With x = 10, the region begins at byte 30 of the PNG row.
        const unsigned char* expected = row.data() + x * 3;
        const unsigned char* got = shot.data() + static_cast<std::size_t>(r - y) * width * 3;
        for (long k = 0; k < width; ++k) {
            if (expected[3 * k] != got[3 * k] || expected[3 * k + 1] != got[3 * k + 1] ||
                expected[3 * k + 2] != got[3 * k + 2]) {
                ++differing;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    std::printf("%ld\n", differing);
    // Exit code 0 means identical, 1 means some pixels differ, and 2 (above) means unreadable
    // input.
    return differing == 0 ? 0 : 1;
}
