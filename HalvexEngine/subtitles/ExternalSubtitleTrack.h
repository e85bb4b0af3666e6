#pragma once
// The sidecar-subtitle record is a public model record (LoadOptions carries it); the subtitle
// sessions use it from there.
#include "HalvexEngine/model/ExternalSubtitleTrack.h"
