#include "imagefiles/readers/jpeg_reader.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/core.hpp>

#include "imagefiles/readers/exif_orientation.h"

namespace vitralis {

namespace {

// Past this many scans a progressive file only makes the decoder pass over its whole
// coefficient buffer again and again; real encoders write about ten.
constexpr int kMaxScans = 500;

// What any file may make the decoder do, in blocks, whatever its size.
constexpr std::uint64_t kBlocksAnyFileMayCost = std::uint64_t{1} << 20;
// A component's first scan codes every block in at least a bit (the shortest Huffman code),
// and a real encoder's progression passes over each block about six times: past these, scans
// cost the decoder far more than the file's bytes could code (a scan of end-of-band runs
// covers 32 767 blocks in two bytes).
constexpr std::uint64_t kBlocksFirstReachedPerByte = 8;
constexpr std::uint64_t kBlockVisitsPerByte = 16 * kBlocksFirstReachedPerByte;

// The work the scans of a multi-scan file have cost so far, counted while the decoder absorbs
// them into its coefficient buffer, against what the file's size allows.
struct ScanWork {
    jpeg_progress_mgr base;  // first: libjpeg hands the progress callback a pointer to it
    bool absorbing = false;
    std::uint64_t fileBytes = 0;
    int scan = 0;
    std::uint64_t visitsInEarlierScans = 0;
    std::uint64_t visitsInThisScan = 0;
    std::array<std::uint64_t, MAX_COMPONENTS> blockRowsReached{};  // by component index
};

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

[[noreturn]] void Escape(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

// Warnings are silent, except those saying the picture's data ran out: those are failures.
void OnMessage(j_common_ptr info, int level)
{
    if (level < 0 && (info->err->msg_code == JWRN_HIT_MARKER || info->err->msg_code == JWRN_JPEG_EOF)) {
        Escape(info);
    }
}

// Called before each row of a scan the decoder absorbs: one more iMCU row of the current scan,
// v_samp_factor block rows of each of its components, has been read.
void OnProgress(j_common_ptr info)
{
    if (!info->is_decompressor) {
        return;
    }
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (decoder->input_scan_number > kMaxScans) {
        Escape(info);
    }
    auto* work = reinterpret_cast<ScanWork*>(info->progress);
    if (!work->absorbing) {
        return;
    }
    if (decoder->input_scan_number != work->scan) {
        work->scan = decoder->input_scan_number;
        work->visitsInEarlierScans += work->visitsInThisScan;
        work->visitsInThisScan = 0;
    }
    std::uint64_t visits = 0;
    for (int k = 0; k < decoder->comps_in_scan; ++k) {
        const jpeg_component_info& component = *decoder->cur_comp_info[k];
        const std::uint64_t rows = std::min<std::uint64_t>(
            std::uint64_t{decoder->input_iMCU_row} * component.v_samp_factor, component.height_in_blocks);
        visits += rows * component.width_in_blocks;
        std::uint64_t& reached = work->blockRowsReached[static_cast<std::size_t>(component.component_index)];
        reached = std::max(reached, rows);
    }
    work->visitsInThisScan = visits;
    std::uint64_t reachedBlocks = 0;
    for (int c = 0; c < decoder->num_components; ++c) {
        reachedBlocks +=
            work->blockRowsReached[static_cast<std::size_t>(c)] * decoder->comp_info[c].width_in_blocks;
    }
    if (work->visitsInEarlierScans + work->visitsInThisScan >
            std::max(kBlocksAnyFileMayCost, kBlockVisitsPerByte * work->fileBytes) ||
        reachedBlocks > std::max(kBlocksAnyFileMayCost, kBlocksFirstReachedPerByte * work->fileBytes)) {
        Escape(info);
    }
}

// CMYK as Adobe writes it (inverted), to BGR the way OpenCV converts it.
void CmykRowToBgr(const unsigned char* cmyk, unsigned char* bgr, int width)
{
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = static_cast<unsigned char>(k - ((255 - cmyk[0]) * k >> 8));
        bgr[1] = static_cast<unsigned char>(k - ((255 - cmyk[1]) * k >> 8));
        bgr[0] = static_cast<unsigned char>(k - ((255 - cmyk[2]) * k >> 8));
    }
}

class File {
public:
    explicit File(const std::string& name) : file_(std::fopen(name.c_str(), "rb")) {}
    ~File()
    {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

}  // namespace

cv::Mat ReadJpegFile(const std::string& fileName)
{
    const File file(fileName);
    if (file.get() == nullptr) {
        return cv::Mat();
    }
    // Everything the escape can skip over is declared before it, so no destructor is jumped past.
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    ScanWork work{};
    cv::Mat decoded;
    cv::Mat cmykRow;
    int orientation = 1;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = Escape;
    errors.base.emit_message = OnMessage;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&info);
        return cv::Mat();
    }
    jpeg_create_decompress(&info);
    work.base.progress_monitor = OnProgress;
    info.progress = &work.base;
    struct stat status {};
    if (fstat(fileno(file.get()), &status) == 0 && status.st_size > 0) {
        work.fileBytes = static_cast<std::uint64_t>(status.st_size);
    }
    jpeg_stdio_src(&info, file.get());
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    // The saved markers go with the image's memory at the end of the decode: read them now.
    orientation = 1;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            orientation = ExifOrientation(marker->data, marker->data_length);
            break;
        }
    }
    const bool cmyk = info.num_components == 4;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    // A multi-scan file is read whole into the coefficient buffer here; a single scan is
    // decoded once, row by row, below.
    work.absorbing = true;
    jpeg_start_decompress(&info);
    work.absorbing = false;
    try {
        decoded.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
        if (cmyk) {
            cmykRow.create(1, decoded.cols, CV_8UC4);
        }
    } catch (const std::exception&) {
        jpeg_destroy_decompress(&info);
        return cv::Mat();
    }
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW row = cmyk ? cmykRow.ptr<JSAMPLE>() : decoded.ptr<JSAMPLE>(y);
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) {
            CmykRowToBgr(cmykRow.ptr<unsigned char>(), decoded.ptr<unsigned char>(y), decoded.cols);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Oriented(decoded, orientation);
}

}  // namespace vitralis
