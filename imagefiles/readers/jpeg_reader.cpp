#include "imagefiles/readers/jpeg_reader.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/core.hpp>

#include "imagefiles/readers/exif_orientation.h"

namespace vitralis {

namespace {

// Past this many scans a progressive file only makes the decoder pass over its whole
// coefficient buffer again and again; real encoders write about ten.
constexpr int kMaxScans = 500;

// What absorbing a multi-scan file's scans may cost in CPU time, so that with the rest of the
// load a file that asks for more still ends within the five seconds a load may take. It is
// measured, not foretold from the file: every scan passes over all the blocks it covers, and
// arithmetic-coded data can code every coefficient of a block in next to no bytes.
constexpr std::int64_t kAbsorbCpuNanoseconds = 2'000'000'000;

std::int64_t ThreadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// What the decoder has been asked to do and what it found, read as it goes: libjpeg calls the
// progress monitor before each row of MCUs it decodes and each step between scans.
struct ScanWork {
    jpeg_progress_mgr base;  // first: libjpeg hands the progress callback a pointer to it
    bool absorbing = false;  // a multi-scan file read whole into the coefficient buffer
    std::int64_t absorbUntil = 0;
    unsigned componentsScanned = 0;  // bits by component index
    // The file ended where its end marker should have been, or before: libjpeg then warns and
    // reads an end marker of its own.
    bool endOfFile = false;
};

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    std::FILE* file = nullptr;
    // What libjpeg said last of an error, or of a warning that fails the read.
    char words[JMSG_LENGTH_MAX] = {};
    int readError = 0;  // the errno of a read that failed, taken as libjpeg reports it
};

ErrorManager& ErrorsOf(j_common_ptr info)
{
    return *reinterpret_cast<ErrorManager*>(info->err);
}

// Kept while errno is still the failed read's: libjpeg reports a read that gave nothing at once.
void NoteMessage(j_common_ptr info)
{
    ErrorManager& errors = ErrorsOf(info);
    (*info->err->format_message)(info, errors.words);
    if (errors.readError == 0 && errors.file != nullptr && std::ferror(errors.file) != 0) {
        errors.readError = errno;
    }
}

[[noreturn]] void Escape(j_common_ptr info)
{
    std::longjmp(ErrorsOf(info).escape, 1);
}

[[noreturn]] void OnError(j_common_ptr info)
{
    NoteMessage(info);
    Escape(info);
}

// Warnings are silent, except the one saying a scan's Huffman-coded data ran out before its
// blocks did, which is a failure, and the end of the file, which is noted.
void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0 || !info->is_decompressor) {
        return;
    }
    if (info->err->msg_code == JWRN_HIT_MARKER) {
        OnError(info);
    }
    if (info->err->msg_code == JWRN_JPEG_EOF) {
        NoteMessage(info);  // said only if the scans then turn out incomplete
        reinterpret_cast<ScanWork*>(info->progress)->endOfFile = true;
    }
}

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
    for (int k = 0; k < decoder->comps_in_scan; ++k) {
        work->componentsScanned |= 1u << decoder->cur_comp_info[k]->component_index;
    }
    if (work->absorbing && ThreadCpuNanoseconds() > work->absorbUntil) {
        Escape(info);
    }
}

// Whether what the decoder read is the whole picture. A file that ends without its end marker
// is whole only if its scans are: Huffman-coded (arithmetic-coded data reads as zeros once it
// runs out, and warns of nothing), every component in one, and every progressive coefficient
// refined to its last bit.
bool ReadWhole(const jpeg_decompress_struct& info, const ScanWork& work)
{
    if (!work.endOfFile) {
        return true;
    }
    if (info.arith_code) {
        return false;
    }
    if (work.componentsScanned != (1u << info.num_components) - 1) {
        return false;
    }
    if (info.progressive_mode && info.coef_bits != nullptr) {
        for (int c = 0; c < info.num_components; ++c) {
            for (int k = 0; k < DCTSIZE2; ++k) {
                if (info.coef_bits[c][k] != 0) {
                    return false;
                }
            }
        }
    }
    return true;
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

// The decode of an open file, which `errors` tells the failure of.
cv::Mat Decode(std::FILE* file, ErrorManager& errors)
{
    // Everything the escape can skip over is declared before it, so no destructor is jumped past.
    jpeg_decompress_struct info{};
    ScanWork work{};
    cv::Mat decoded;
    cv::Mat cmykRow;
    int orientation = 1;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&info);
        return cv::Mat();
    }
    jpeg_create_decompress(&info);
    work.base.progress_monitor = OnProgress;
    info.progress = &work.base;
    jpeg_stdio_src(&info, file);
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
    const bool multiScan = jpeg_has_multiple_scans(&info) != 0;
    work.absorbing = multiScan;
    work.absorbUntil = ThreadCpuNanoseconds() + kAbsorbCpuNanoseconds;
    jpeg_start_decompress(&info);
    work.absorbing = false;
    if (multiScan && !ReadWhole(info, work)) {
        jpeg_destroy_decompress(&info);
        return cv::Mat();
    }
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
    const bool whole = multiScan || ReadWhole(info, work);
    jpeg_destroy_decompress(&info);
    return whole ? Oriented(decoded, orientation) : cv::Mat();
}

}  // namespace

cv::Mat ReadJpegFile(const std::string& fileName, FailureCause* cause)
{
    const File file(fileName);
    if (file.get() == nullptr) {
        if (cause != nullptr) {
            cause->error = errno;
        }
        return cv::Mat();
    }
    ErrorManager errors{};
    errors.file = file.get();
    cv::Mat image = Decode(file.get(), errors);
    if (image.empty() && cause != nullptr) {
        cause->error = errors.readError;
        if (errors.words[0] != '\0') {
            cause->library = std::string("libjpeg: ") + errors.words;
        }
    }
    return image;
}

}  // namespace vitralis
