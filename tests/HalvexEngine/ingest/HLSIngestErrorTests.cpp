/*
 * Checks that an ingest error gives the same text through description(), errorDescription() and
 * what(), and that errors compare by value. A table pairs errors with their text: a status or
 * reason follows the name in parentheses, and an error without one is the bare name.
 */
#include "HalvexEngine/ingest/HLSIngestError.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(HLSIngestErrorTest, DescriptionsAndEquality) {
    const std::vector<std::pair<HLSIngestError, std::string>> cases = {
        {HLSIngestError::playlistUnreachable(404), "playlistUnreachable(404)"},
        {HLSIngestError::playlistUnreachable(-1), "playlistUnreachable(-1)"},
        {HLSIngestError::playlistInvalid("no segments"), "playlistInvalid(no segments)"},
        {HLSIngestError::segmentDecryptFailed("x"), "segmentDecryptFailed(x)"},
        {HLSIngestError::encryptedNotSupported(), "encryptedNotSupported"},
        {HLSIngestError::unsupportedSegmentFormat(), "unsupportedSegmentFormat"},
        {HLSIngestError::ingestStalled(), "ingestStalled"},
        {HLSIngestError::demuxedAudioNotSupported(), "demuxedAudioNotSupported"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
    // The same reason under two kinds must differ, so the kind takes part in equality; 404 against
    // 500 shows that the payload does too.
    EXPECT_NE(HLSIngestError::segmentDecryptFailed("x"), HLSIngestError::playlistInvalid("x"));
    EXPECT_EQ(HLSIngestError::playlistInvalid("x"), HLSIngestError::playlistInvalid("x"));
    EXPECT_NE(HLSIngestError::playlistUnreachable(404), HLSIngestError::playlistUnreachable(500));
}

}  // namespace
}  // namespace halvex
