#include "imagefiles/writers/jpeg_strip_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's BGR input is needed"
#endif

namespace vitralis {

namespace {

// cv::imwrite's settings: quality 95, 4:2:0, the standard Huffman tables.
constexpr int kQuality = 95;
// A strip is at least this many pixels, so that a compressor's set-up for each is small
// beside its work, and no more whole MCU rows than that: more strips, more threads busy.
constexpr std::int64_t kStripPixels = 64 * 1024;
constexpr unsigned kMaxRestartInterval = 65535;  // the marker's 16 bits
constexpr std::size_t kFirstOutputBytes = 64 * 1024;
constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kEndOfImage = 0xD9;

// Where the scan's bytes begin in the `size` bytes of a file's start: past the start of image
// and every segment up to the scan's header. Zero if there is no such header.
std::size_t ScanStart(const std::vector<unsigned char>& file, std::size_t size)
{
    std::size_t at = 2;
    while (at + 4 <= size && file[at] == kMarker) {
        const unsigned char marker = file[at + 1];
        at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
        if (marker == kStartOfScan) {
            return at <= size ? at : 0;
        }
    }
    return 0;
}

void Configure(jpeg_compress_struct& compress, int width, int height, int channels, unsigned restartInterval)
{
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = channels;
    compress.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, kQuality, TRUE);  // limited to baseline tables
    compress.restart_interval = restartInterval;
}

}  // namespace

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to
// the call that started the work. Nothing with a destructor lives between the setjmp and
// libjpeg. The output goes into a vector that grows as libjpeg fills it.
struct JpegStripEncoder::State {
    jpeg_compress_struct compress{};
    jpeg_error_mgr error{};
    jmp_buf jump;
    jpeg_destination_mgr destination{};
    std::vector<unsigned char>* out = nullptr;
    std::size_t outStart = 0;  // where this image's bytes begin in `out`
    std::size_t outEnd = 0;    // and end, once it is finished
    std::string message;       // libjpeg's words for the last error

    static State& Of(j_compress_ptr info) { return *static_cast<State*>(info->client_data); }

    static void ErrorExit(j_common_ptr info)
    {
        auto* state = static_cast<State*>(info->client_data);
        char text[JMSG_LENGTH_MAX] = {};
        info->err->format_message(info, text);
        state->message = text;
        std::longjmp(state->jump, 1);
    }
    static void OutputMessage(j_common_ptr) {}  // the program prints only its own words

    // Room after `used` bytes of `out`, at least doubled; false when there is no memory.
    bool Grow(std::size_t used)
    {
        try {
            out->resize(std::max({out->size(), used * 2, used + kFirstOutputBytes}));
        } catch (const std::exception&) {
            return false;
        }
        destination.next_output_byte = out->data() + used;
        destination.free_in_buffer = out->size() - used;
        return true;
    }

    static void InitDestination(j_compress_ptr info)
    {
        State& state = Of(info);
        if (!state.Grow(state.outStart)) {
            ERREXIT(info, JERR_OUT_OF_MEMORY);
        }
    }

    static boolean EmptyOutputBuffer(j_compress_ptr info)
    {
        State& state = Of(info);
        if (!state.Grow(state.out->size())) {
            ERREXIT(info, JERR_OUT_OF_MEMORY);
        }
        return TRUE;
    }

    static void TermDestination(j_compress_ptr info)
    {
        State& state = Of(info);
        state.outEnd = state.out->size() - state.destination.free_in_buffer;
    }
};

JpegLayout JpegLayoutOf(int width, int height, int channels)
{
    // The MCU's size from libjpeg's own defaults for such an image (16 x 16 for 4:2:0).
    jpeg_compress_struct compress{};
    jpeg_error_mgr error{};
    compress.err = jpeg_std_error(&error);
    jpeg_create_compress(&compress);
    Configure(compress, 1, 1, channels, 0);
    int mcuWidth = 0, mcuHeight = 0;
    for (int c = 0; c < compress.num_components; ++c) {
        mcuWidth = std::max(mcuWidth, compress.comp_info[c].h_samp_factor * DCTSIZE);
        mcuHeight = std::max(mcuHeight, compress.comp_info[c].v_samp_factor * DCTSIZE);
    }
    jpeg_destroy_compress(&compress);

    JpegLayout layout;
    layout.width = width;
    layout.height = height;
    layout.channels = channels;
    const std::int64_t mcusPerRow =
        std::max<std::int64_t>(1, (std::int64_t{width} + mcuWidth - 1) / mcuWidth);
    const std::int64_t mcuRowPixels = std::int64_t{mcuHeight} * std::max(width, 1);
    const std::int64_t mcuRows =
        std::clamp<std::int64_t>((kStripPixels + mcuRowPixels - 1) / mcuRowPixels, 1,
                                 std::max<std::int64_t>(1, kMaxRestartInterval / mcusPerRow));
    layout.stripRows = static_cast<int>(mcuRows * mcuHeight);
    layout.restartInterval =
        static_cast<unsigned>(std::min<std::int64_t>(mcuRows * mcusPerRow, kMaxRestartInterval));
    return layout;
}

JpegStripEncoder::JpegStripEncoder() : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.compress.err = jpeg_std_error(&s.error);
    s.error.error_exit = &State::ErrorExit;
    s.error.output_message = &State::OutputMessage;
    s.compress.client_data = &s;
    jpeg_create_compress(&s.compress);  // only allocates: its failure ends the program as new's would
    s.destination.init_destination = &State::InitDestination;
    s.destination.empty_output_buffer = &State::EmptyOutputBuffer;
    s.destination.term_destination = &State::TermDestination;
    s.compress.dest = &s.destination;
}

JpegStripEncoder::~JpegStripEncoder()
{
    jpeg_destroy_compress(&state_->compress);
}

bool JpegStripEncoder::Header(const JpegLayout& layout, std::vector<unsigned char>& out,
                              const EmbeddedMetadata& metadata)
{
    State& s = *state_;
    s.out = &out;
    s.outStart = 0;
    if (setjmp(s.jump) != 0) {
        jpeg_abort_compress(&s.compress);
        return false;
    }
    Configure(s.compress, layout.width, layout.height, layout.channels, layout.restartInterval);
    if (metadata.dotsPerInch) {
        s.compress.density_unit = 1;  // dots per inch
        s.compress.X_density = static_cast<UINT16>(*metadata.dotsPerInch);
        s.compress.Y_density = static_cast<UINT16>(*metadata.dotsPerInch);
    }
    jpeg_start_compress(&s.compress, TRUE);
    if (!metadata.iccProfile.empty()) {
        jpeg_write_icc_profile(&s.compress, metadata.iccProfile.data(),
                               static_cast<unsigned int>(metadata.iccProfile.size()));
    }
    // No rows: libjpeg writes the frame and the scan's header on the first call, then waits
    // for rows that never come.
    jpeg_write_scanlines(&s.compress, nullptr, 0);
    out.resize(out.size() - s.destination.free_in_buffer);
    jpeg_abort_compress(&s.compress);
    return ScanStart(out, out.size()) == out.size();
}

bool JpegStripEncoder::Strip(const JpegLayout& layout, const unsigned char* samples, int rows,
                             std::size_t rowBytes, std::vector<unsigned char>& out, std::size_t* begin,
                             std::size_t* end)
{
    State& s = *state_;
    s.out = &out;
    s.outStart = 0;
    s.outEnd = 0;
    std::vector<JSAMPROW> rowPointers(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        // libjpeg only reads them.
        rowPointers[static_cast<std::size_t>(y)] =
            const_cast<JSAMPROW>(samples + static_cast<std::size_t>(y) * rowBytes);
    }
    if (setjmp(s.jump) != 0) {
        jpeg_abort_compress(&s.compress);
        return false;
    }
    Configure(s.compress, layout.width, rows, layout.channels, layout.restartInterval);
    // Only the frame and the scan come out: the tables are the header's.
    s.compress.write_JFIF_header = FALSE;
    jpeg_suppress_tables(&s.compress, TRUE);
    jpeg_start_compress(&s.compress, TRUE);
    if (jpeg_write_scanlines(&s.compress, rowPointers.data(), static_cast<JDIMENSION>(rows)) !=
        static_cast<JDIMENSION>(rows)) {
        jpeg_abort_compress(&s.compress);
        return false;
    }
    jpeg_finish_compress(&s.compress);
    const std::size_t at = ScanStart(out, s.outEnd);
    if (at == 0 || at + 2 > s.outEnd || out[s.outEnd - 2] != kMarker || out[s.outEnd - 1] != kEndOfImage) {
        return false;
    }
    *begin = at;
    *end = s.outEnd - 2;
    return true;
}

const std::string& JpegStripEncoder::message() const
{
    return state_->message;
}

}  // namespace vitralis
