#include "VarnuIOS/secretary/SecretaryLifePortrait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/look/SVGPicture.h"

namespace varnu {

using namespace platform::ui;

namespace {

// One stage's figure on its 100 x 200 cell: background, shoulders, neck, head, hair, face.
struct Stage {
    const char* sky;     // background, top
    const char* ground;  // background, bottom
    const char* cloth;   // shoulders
    const char* hair;
    double headRadius;
    double headY;
    double shoulderWidth;
    bool glasses;
    bool lines;  // the lines of age under the eyes
};

constexpr Stage stages[6] = {
    {"#FFE3C7", "#F6B98A", "#F2C94C", "#4A2C1D", 26, 92, 54, false, false},  // 童年
    {"#D8F1EA", "#8FD0C0", "#3F7FBF", "#2B1B14", 24, 84, 62, false, false},  // 少年
    {"#DCEBFA", "#7FAEDD", "#2F8F83", "#1E1510", 23, 80, 70, false, false},  // 青年
    {"#E3E3F3", "#8D93C4", "#27365F", "#241A14", 23, 80, 74, false, false},  // 成年
    {"#F1E6DA", "#BFA58A", "#7A5A3E", "#8C8580", 23, 80, 74, true, false},   // 中年
    {"#EFECE8", "#B9B1A8", "#C8B89A", "#E9E6E1", 22, 84, 70, true, true},    // 晚年
};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string figure(int index) {
    const Stage& s = stages[index];
    const double x = index * 100.0, cx = x + 50, r = s.headRadius, hy = s.headY;
    std::string g;
    g += "<defs><linearGradient id=\"bg" + std::to_string(index) + "\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">";
    g += "<stop offset=\"0\" stop-color=\"" + std::string(s.sky) + "\"/><stop offset=\"1\" stop-color=\"" + s.ground +
         "\"/></linearGradient></defs>";
    g += "<rect x=\"" + number(x) + "\" y=\"0\" width=\"100\" height=\"200\" fill=\"url(#bg" + std::to_string(index) +
         ")\"/>";
    // Shoulders and neck.
    const double sw = s.shoulderWidth, top = hy + r + 14;
    g += "<path d=\"M" + number(cx - sw / 2) + " 200 Q" + number(cx - sw / 2) + " " + number(top) + " " + number(cx) +
         " " + number(top) + " Q" + number(cx + sw / 2) + " " + number(top) + " " + number(cx + sw / 2) +
         " 200 Z\" fill=\"" + s.cloth + "\"/>";
    g += "<rect x=\"" + number(cx - 7) + "\" y=\"" + number(hy + r - 6) +
         "\" width=\"14\" height=\"22\" rx=\"6\" "
         "fill=\"#E8B48E\"/>";
    // Hair behind the head, the head, then the fringe.
    g += "<ellipse cx=\"" + number(cx) + "\" cy=\"" + number(hy - 4) + "\" rx=\"" + number(r + 4) + "\" ry=\"" +
         number(r + 5) + "\" fill=\"" + s.hair + "\"/>";
    g += "<circle cx=\"" + number(cx) + "\" cy=\"" + number(hy) + "\" r=\"" + number(r) + "\" fill=\"#F3C6A2\"/>";
    g += "<path d=\"M" + number(cx - r - 2) + " " + number(hy - 2) + " Q" + number(cx - r) + " " + number(hy - r - 8) +
         " " + number(cx) + " " + number(hy - r - 6) + " Q" + number(cx + r) + " " + number(hy - r - 8) + " " +
         number(cx + r + 2) + " " + number(hy - 2) + " Q" + number(cx + 4) + " " + number(hy - r + 6) + " " +
         number(cx - r - 2) + " " + number(hy - 2) + " Z\" fill=\"" + s.hair + "\"/>";
    // Eyes, cheeks, mouth.
    const double ey = hy + 2;
    for (double side : {-1.0, 1.0}) {
        g += "<circle cx=\"" + number(cx + side * r * 0.38) + "\" cy=\"" + number(ey) +
             "\" r=\"2.4\" fill=\"#2A1F1A\"/>";
        if (index == 0)
            g += "<circle cx=\"" + number(cx + side * r * 0.55) + "\" cy=\"" + number(ey + 8) +
                 "\" r=\"4\" fill=\"#F08A7A\" fill-opacity=\"0.45\"/>";
        if (s.glasses)
            g += "<circle cx=\"" + number(cx + side * r * 0.38) + "\" cy=\"" + number(ey) +
                 "\" r=\"6\" fill=\"none\" stroke=\"#4B4B52\" stroke-width=\"1.4\"/>";
        if (s.lines)
            g += "<path d=\"M" + number(cx + side * r * 0.38 - 4) + " " + number(ey + 6) +
                 " q4 2 8 0\" fill=\"none\" "
                 "stroke=\"#B98C6E\" stroke-width=\"1\"/>";
    }
    if (s.glasses)
        g += "<path d=\"M" + number(cx - r * 0.38 + 6) + " " + number(ey) + " L" + number(cx + r * 0.38 - 6) + " " +
             number(ey) + "\" stroke=\"#4B4B52\" stroke-width=\"1.4\"/>";
    g += "<path d=\"M" + number(cx - 6) + " " + number(hy + 11) + " Q" + number(cx) + " " + number(hy + 16) + " " +
         number(cx + 6) + " " + number(hy + 11) +
         "\" fill=\"none\" stroke=\"#A5533F\" stroke-width=\"2\" "
         "stroke-linecap=\"round\"/>";
    return g;
}

}  // namespace

std::shared_ptr<const Bitmap> secretaryLifeAgesPicture() {
    static const std::shared_ptr<const Bitmap> picture = [] {
        std::string svg =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"200\" viewBox=\"0 0 600 200\">";
        for (int i = 0; i < 6; ++i) svg += figure(i);
        svg += "</svg>";
        return rasterizedSVG(svg, 1200, 400);
    }();
    return picture;
}

double SecretaryLifePortrait::breathing(bool live, double secondsSince2001) {
    return live ? std::sin(0.55 * secondsSince2001) : 0.0;
}

Node SecretaryLifePortrait::body() {
    const bool live = animated_ && !environment().accessibilityReduceMotion &&
                      environment().scenePhase == ScenePhase::active;
    const double s = breathing(live, seconds_.get());
    const SecretaryLife life = life_;
    const int stage = life.ageStageIndex();
    auto picture = secretaryLifeAgesPicture();
    const double w = width_, h = height_;
    const double c = std::max(w, h / 2);
    Node strip = picture ? Image(picture).resizable() : Node(Fill(Color::rgb(0x5B6C9E)));
    strip.frame(6 * c, 2 * c).offset((w - c) / 2 - c * stage, (h - 2 * c) / 2 + 2 * s);
    Node drawing = ZStack(Alignment::topLeading(), {strip});
    drawing.frame(w, h, Alignment::topLeading()).scaleEffect(1.025 + 0.008 * s);
    Node portrait = ZStack({drawing, Fill(Color::rgb(0x4B3BC4).opacity(life.underHeavyPressure() ? 0.12 : 0))});
    portrait.frame(w, h);
    portrait.clipShape(Shape::rectangle())
        .accessibilityLabel("小秘的" + life.ageStageLabel() + "形象，" + life.age + "岁。AI 生成的虚构人物")
        .accessibilityIdentifier("secretary.portrait");
    if (live) {
        auto seconds = seconds_.binding();
        // The timeline: a frame at most every 1/24 s while live; it stops with the view or with liveness.
        portrait.task(AnyEquatable(true), TaskPriority::userInitiated, [seconds]() -> platform::Task<void> {
            using namespace std::chrono;
            const auto reference = sys_days{year{2001} / January / 1};
            while (!platform::isCancelled()) {
                seconds.set(duration<double>(system_clock::now() - reference).count());
                co_await platform::sleepFor(platform::systemClock(), milliseconds(42));
            }
        });
    }
    return portrait;
}

}  // namespace varnu
