#include <string>

#include "imagefiles/header/byte_order.h"
#include "imagefiles/header/format_headers.h"

namespace vitralis::header {

namespace {

// SOF0 to SOF15, less DHT, JPG and DAC, which share their range.
bool IsFrame(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Writers leave a few stray bytes between segments (or get a length one short); past this many,
// what follows is not a JPEG's headers.
constexpr int kMaxStrayBytes = 4096;

// The next marker's code, found as the decoder finds it: bytes before it that are not a marker
// are skipped, the decoder only warns of them, and 0xFF followed by 0 is such bytes too. The end
// of the file when there is none, and 0 when there are too many such bytes.
int NextMarker(std::streambuf& data)
{
    constexpr int kEnd = std::char_traits<char>::eof();
    int c = data.sbumpc();
    for (int stray = 0; stray <= kMaxStrayBytes; ++stray) {
        if (c == 0xFF) {
            while (c == 0xFF) {
                c = data.sbumpc();
            }
            if (c != 0) {
                return c;
            }
        } else if (c == kEnd) {
            return kEnd;
        }
        c = data.sbumpc();
    }
    return 0;
}

}  // namespace

// Follows the markers up to the frame header, which gives the size, each segment skipped by a
// seek. Whether the scans after it are whole is left to the decoder, which reports data that
// ends early: walking them here would read the whole file before any limit is set.
void ReadJpeg(const HeaderInput& input, ImageHeader& header)
{
    header.format = ImageHeader::Format::Jpeg;
    header.completeness = ImageHeader::Completeness::Truncated;
    std::streambuf& data = *input.in.rdbuf();
    data.pubseekpos(2);
    for (;;) {
        const int marker = NextMarker(data);
        if (marker == std::char_traits<char>::eof()) {
            return;
        }
        if (marker == 0) {
            header.completeness = ImageHeader::Completeness::Damaged;
            return;
        }
        if (marker == 0xD9) {
            header.completeness = ImageHeader::Completeness::Complete;
            return;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;
        }
        unsigned char lengthBytes[2];
        if (data.sgetn(reinterpret_cast<char*>(lengthBytes), 2) != 2) {
            return;
        }
        const int length = static_cast<int>(BigEndian(lengthBytes, 2));
        const std::streamoff contents = data.pubseekoff(0, std::ios::cur);
        if (length < 2 || contents < 0 || contents + length - 2 > input.fileSize) {
            return;
        }
        if (IsFrame(marker)) {
            // Precision, height, width: the decoder takes the first frame's and refuses another.
            unsigned char frame[5];
            if (length >= 7 && data.sgetn(reinterpret_cast<char*>(frame), 5) == 5) {
                header.height = BigEndian(frame + 1, 2);
                header.width = BigEndian(frame + 3, 2);
            }
            header.completeness = ImageHeader::Completeness::Unknown;
            return;
        }
        if (marker == 0xDA) {
            header.completeness = ImageHeader::Completeness::Damaged;  // a scan before any frame
            return;
        }
        data.pubseekoff(length - 2, std::ios::cur);
    }
}

}  // namespace vitralis::header
