#pragma once
// The windows the games are played in: a phone upright (the walks' first), a tablet upright and on its
// side (regular both ways: sheets are centred form sheets) and a phone on its side (regular width,
// compact height). A walk parametrised by them keeps its pictures apart under a folder per size.
#include <ostream>
#include <string>

namespace varnu::testing {

struct ScreenSize {
    const char* name;
    int width, height;
};

inline constexpr ScreenSize phoneUpright{"PhoneUpright", 480, 940};
inline constexpr ScreenSize tabletUpright{"TabletUpright", 1024, 1366};
inline constexpr ScreenSize tabletSideways{"TabletSideways", 1366, 1024};
inline constexpr ScreenSize phoneSideways{"PhoneSideways", 932, 430};

inline void PrintTo(const ScreenSize& size, std::ostream* out) {
    *out << size.name << " " << size.width << "x" << size.height;
}

}  // namespace varnu::testing
