#pragma once
// One browser kept for a suite's walks of one size that follow each other: each walk opens a fresh
// page of its own in it (browse(..., HeadlessChromium&)), and a browser is started for a size, not
// for every walk. A suite keeps it in a static and lets it go in its TearDownTestSuite.
#include <functional>
#include <memory>
#include <string>

#include "tests/support/browser/HeadlessChromium.h"

namespace varnu::testing {

class KeptBrowser {
public:
    // Runs `inBrowser` (a walk that returns what it threw, empty when it went through) in the
    // browser of `width` × `height` CSS pixels: the one kept when the last walk was of that size
    // and went through, else a new one. A walk that fails leaves its browser behind.
    std::string walk(int width, int height, const std::function<std::string(HeadlessChromium&)>& inBrowser) {
        if (!browser_ || width_ != width || height_ != height) {
            browser_.reset();
            browser_ = std::make_unique<HeadlessChromium>(width, height);
            width_ = width;
            height_ = height;
        }
        std::string failure = inBrowser(*browser_);
        if (!failure.empty()) browser_.reset();
        return failure;
    }
    void reset() { browser_.reset(); }

private:
    std::unique_ptr<HeadlessChromium> browser_;
    int width_ = 0, height_ = 0;
};

}  // namespace varnu::testing
