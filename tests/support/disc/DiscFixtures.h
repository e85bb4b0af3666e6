#pragma once
// Disc-image fixtures made at test time into the build tree (cached; each made once even when
// suites run in parallel). Every call returns the image path inside its fixture directory; the
// directory also keeps the tree the image was made from, so tests can compare bytes.
#include <filesystem>

namespace varnu::testing {

// DVD-Video: ffmpeg (-target pal-dvd) + dvdauthor + genisoimage -dvd-video. Two title sets:
// set 1 plays 2 s (audio "en", chapters at 0 and 1 s), set 2 plays 3 s (audio "de", chapters at
// 0, 1 and 2 s). The image carries ISO 9660 and a UDF bridge. Tree: <dir>/dvd/VIDEO_TS.
std::filesystem::path dvdImage();

// Blu-ray: our MPLS/CLPI files plus ffmpeg M2TS clips 00001 and 00002 (PIDs 0x1011 video,
// 0x1100 audio), packed by genisoimage -udf (UDF 1.02 bridge with ISO 9660, no VIDEO_TS).
// Playlists: 00000.mpls main (00001 IN 0 OUT 900000, 00002 IN 1800000 OUT 2250000, marks at
// 0 and 1845000, audio 0x1100 "eng", PG 0x1200 "fra"), 00001.mpls (00002, 15 s), 00002.mpls
// (looping 00001 x3 + 00002, 100 min), 00003.mpls (5 s), 00004.mpls (truncated).
// Tree: <dir>/bd/BDMV.
std::filesystem::path bluRayImage();

// A UDF image whose root directory is "bdmv" (lower case), with the same content.
std::filesystem::path lowercaseBDMVImage();

// A Blu-ray image whose one playlist names 00001 and 00002 while STREAM holds only 00002.m2ts.
std::filesystem::path missingClipBluRayImage();

// Plain ISO 9660 (xorriso, no UDF): VIDEO_TS with VIDEO_TS.IFO and a menu VOB only, and DATA
// with 60 files FILE_NN.BIN (so the directory spans several 2048-byte blocks).
std::filesystem::path menuOnlyISOImage();

// An empty UDF 2.50 BD-R volume from mkudffs: a physical and a virtual (VAT) partition map.
std::filesystem::path udf250Image();

}  // namespace varnu::testing
