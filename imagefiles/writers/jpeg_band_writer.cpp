#include "imagefiles/writers/jpeg_band_writer.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "imagefiles/writers/write_all.h"

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's BGR input is needed"
#endif

namespace vitralis {

namespace {

constexpr int kQuality = 95;
constexpr std::size_t kOutputBytes = 1 << 16;

}  // namespace

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to
// the call that started the work. Nothing with a destructor lives between the setjmp and
// libjpeg. Writes that fail are only recorded, so that no jump starts from our own callbacks.
struct JpegBandWriter::State {
    jpeg_compress_struct compress{};
    jpeg_error_mgr error{};
    jmp_buf jump;
    jpeg_destination_mgr destination{};
    int fd = -1;
    bool writeFailed = false;
    std::vector<JOCTET> output = std::vector<JOCTET>(kOutputBytes);

    static State& Of(j_common_ptr info) { return *static_cast<State*>(info->client_data); }

    static void ErrorExit(j_common_ptr info) { std::longjmp(Of(info).jump, 1); }
    static void OutputMessage(j_common_ptr) {}  // the program prints only its own words

    static void InitDestination(j_compress_ptr info)
    {
        State& state = Of(reinterpret_cast<j_common_ptr>(info));
        state.destination.next_output_byte = state.output.data();
        state.destination.free_in_buffer = state.output.size();
    }

    static boolean EmptyOutputBuffer(j_compress_ptr info)
    {
        State& state = Of(reinterpret_cast<j_common_ptr>(info));
        state.Write(state.output.size());
        InitDestination(info);
        return TRUE;
    }

    static void TermDestination(j_compress_ptr info)
    {
        State& state = Of(reinterpret_cast<j_common_ptr>(info));
        state.Write(state.output.size() - state.destination.free_in_buffer);
    }

    void Write(std::size_t bytes)
    {
        if (!writeFailed && !WriteAll(fd, output.data(), bytes)) {
            writeFailed = true;
        }
    }
};

JpegBandWriter::JpegBandWriter(int fd, int width, int height, int channels)
    : state_(std::make_unique<State>()), width_(width), height_(height), channels_(channels)
{
    State& s = *state_;
    s.fd = fd;
    s.compress.err = jpeg_std_error(&s.error);
    s.error.error_exit = &State::ErrorExit;
    s.error.output_message = &State::OutputMessage;
    s.compress.client_data = &s;
    if (setjmp(s.jump) != 0) {
        failed_ = true;
        return;
    }
    jpeg_create_compress(&s.compress);
    s.destination.init_destination = &State::InitDestination;
    s.destination.empty_output_buffer = &State::EmptyOutputBuffer;
    s.destination.term_destination = &State::TermDestination;
    s.compress.dest = &s.destination;
    s.compress.image_width = static_cast<JDIMENSION>(width);
    s.compress.image_height = static_cast<JDIMENSION>(height);
    s.compress.input_components = channels;
    s.compress.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    jpeg_set_defaults(&s.compress);
    jpeg_set_quality(&s.compress, kQuality, TRUE);  // limited to baseline tables
}

JpegBandWriter::~JpegBandWriter()
{
    jpeg_destroy_compress(&state_->compress);
}

bool JpegBandWriter::Fail()
{
    failed_ = true;
    return false;
}

bool JpegBandWriter::WriteBand(const cv::Mat& band)
{
    if (failed_ || !BandFits(band, width_, height_, channels_, rowsWritten_)) {
        return Fail();
    }
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(band.rows));
    for (int y = 0; y < band.rows; ++y) {
        rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(band.ptr(y));  // libjpeg only reads them
    }
    State& s = *state_;
    if (setjmp(s.jump) != 0) {
        return Fail();
    }
    if (!started_) {
        started_ = true;
        jpeg_start_compress(&s.compress, TRUE);
    }
    const JDIMENSION written =
        jpeg_write_scanlines(&s.compress, rows.data(), static_cast<JDIMENSION>(band.rows));
    if (written != static_cast<JDIMENSION>(band.rows) || s.writeFailed) {
        return Fail();
    }
    rowsWritten_ += band.rows;
    return true;
}

bool JpegBandWriter::Finish()
{
    State& s = *state_;
    if (failed_ || rowsWritten_ != height_) {
        return Fail();
    }
    if (setjmp(s.jump) != 0) {
        return Fail();
    }
    jpeg_finish_compress(&s.compress);
    failed_ = true;  // the file is complete; nothing more may be written to it
    return !s.writeFailed;
}

}  // namespace vitralis
