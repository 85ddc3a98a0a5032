// A band that a writer reads piece by piece on any of its threads: rows held in memory, or
// pixels made only as they are read, which then never go through memory as a whole band.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vitralis {

class BandSource {
public:
    virtual ~BandSource() = default;
    virtual int rows() const = 0;
    virtual int cols() const = 0;
    virtual int type() const = 0;
    // Pixels [first, first + count) of row y: a pointer into the band's own rows, or `scratch`
    // (room for count pixels) once they are made there. Any number of threads may ask at once.
    virtual const unsigned char* Pixels(int y, int first, int count, unsigned char* scratch) const = 0;
};

// A band in memory, whose pixels it keeps alive as long as it is held.
class MatBandSource : public BandSource {
public:
    MatBandSource() = default;
    explicit MatBandSource(const cv::Mat& band) : band_(band) {}
    int rows() const override { return band_.rows; }
    int cols() const override { return band_.cols; }
    int type() const override { return band_.type(); }
    const unsigned char* Pixels(int y, int first, int, unsigned char*) const override
    {
        return band_.ptr(y) + static_cast<std::size_t>(first) * band_.elemSize();
    }

private:
    cv::Mat band_;
};

}  // namespace vitralis
