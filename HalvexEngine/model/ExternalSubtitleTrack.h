#pragma once
// LoadOptions and the subtitle carry-over hold the sidecar-subtitle record the subtitles define
// (with its codec and track-description rules). One definition for the whole engine: a second
// record of the same name here would clash wherever both are seen.
#include "HalvexEngine/subtitles/ExternalSubtitleTrack.h"
