// Baseline JPEG in strips of whole MCU rows, each made by a libjpeg compressor of its own so
// that strips can be made at once on different threads. Each strip is one restart interval:
// the strips' scan bytes, joined in order with restart markers between them, are the scan one
// libjpeg stream with that interval makes, and decode to the same pixels as one without.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imagefiles/writers/embedded_metadata.h"

namespace vitralis {

// How an image is cut: `stripRows` rows a strip (whole MCU rows; the last strip may be
// shorter), and the restart interval in MCUs that makes each strip one interval.
struct JpegLayout {
    int width = 0;
    int height = 0;
    int channels = 0;
    int stripRows = 0;
    unsigned restartInterval = 0;
};

// An 8-bit image of 1 (grey), 3 (BGR) or 4 (BGRA, alpha dropped as OpenCV drops it) channels.
JpegLayout JpegLayoutOf(int width, int height, int channels);

class JpegStripEncoder {
public:
    JpegStripEncoder();
    ~JpegStripEncoder();
    JpegStripEncoder(const JpegStripEncoder&) = delete;
    JpegStripEncoder& operator=(const JpegStripEncoder&) = delete;

    // The file's start, up to the scan's first byte: markers, tables, the frame at the whole
    // image's size, the restart interval and the scan's header. Every header is made here.
    // False where libjpeg refuses the image (over 65 500 pixels a side). `metadata`'s print
    // resolution goes into the JFIF header's density, per inch, and its ICC profile into APP2
    // segments, split as libjpeg splits it.
    bool Header(const JpegLayout& layout, std::vector<unsigned char>& out,
                const EmbeddedMetadata& metadata = {});

    // The scan bytes of `rows` rows (a strip: at most layout.stripRows) of OpenCV's samples,
    // `rowBytes` apart, into `out` from `*begin` to `*end` (`out` only grows). False on failure.
    bool Strip(const JpegLayout& layout, const unsigned char* samples, int rows, std::size_t rowBytes,
               std::vector<unsigned char>& out, std::size_t* begin, std::size_t* end);

    // After a call that returned false: libjpeg's own words for the error, empty if it said none.
    const std::string& message() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vitralis
