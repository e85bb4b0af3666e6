#pragma once
// One entry of a DVD video manager's title table (VIDEO_TS.IFO, TT_SRPT). A plain value.
namespace halvex {

struct DVDIFOTitle {
    int vtsn = 0;            // title set number
    int vtsTitleNumber = 0;  // title number inside the set
    int chapterCount = 0;    // parts of title
    int angleCount = 0;

    bool operator==(const DVDIFOTitle&) const = default;
};

}  // namespace halvex
