// A frame of a fixed size, judged by Chromium's own layout of the rendered page at a phone's size
// (430 × 932): it offers its size to its content and lays the content out in exactly that size at its
// alignment. Content larger than the frame (a zoomed photo in a crop square) overflows round that
// place, on every side at the centre, and the frame's box stays its size (as a clip shows it),
// whether the content is a ZStack of layers, a column or a row. A ZStack with a layer that fills (a
// fill, a scroll view) gives that layer the frame's size and is as large as its larger layers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace fixed_frame_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;

// The outermost box of the element with the identifier (its modifiers' boxes, "<id>:w<n>", stand
// around its own), as {left, top, width, height}.
std::string rect(const std::string& identifier) {
    return "(function(){let e=document.querySelector('[data-testid=\"" + identifier +
           "\"]');if(!e)return null;const id=e.dataset.id;while(e.parentElement&&(e.parentElement.dataset.id||'')."
           "startsWith(id+':w'))e=e.parentElement;const r=e.getBoundingClientRect();"
           "return {left:r.left,top:r.top,width:r.width,height:r.height};})()";
}

void show(HeadlessChromium& browser, Node root) {
    platform::MainExecutor executor;
    Window window(std::move(root), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    browser.show(HtmlRenderer::renderPage(window, "frames"));
}

// A box of the given size, identified "content".
Node block(double width, double height, Color color) {
    return Rectangle().fill(color).frame(width, height).accessibilityIdentifier("content");
}

TEST(FixedFrame, ContentLargerThanTheFrameOverflowsRoundItsAlignmentAndTheFrameKeepsItsSize) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        const char* name;
        std::function<Node()> content;  // what the frame holds; "content" inside it is 200 × 150
        Alignment alignment;
        double left, top;         // where the content's box stands from the frame's corner
        bool cropSquare = false;  // cut to a circle with a ring over it, as a crop square is
        double width = 0, height = 0;  // the content's size, where it is the frame's (0: not looked at)
    };
    const std::vector<Case> cases{
        {"a ZStack of one layer", [] { return ZStack({block(200, 150, Color::orange())}); }, Alignment::center(), -50,
         -25},
        // A crop square: a clear square the frame's size under a zoomed photo.
        {"a ZStack of a small layer under a large one",
         [] {
             return ZStack(
                 {Rectangle().fill(Color::blue()).frame(100, 100), block(200, 150, Color::orange().opacity(0.8))});
         },
         Alignment::center(), -50, -25},
        // A fill takes the frame's size: the stack is stretched to it, as large as its larger layer
        // all the same, and laid round the frame's alignment; the fill stands at the stack's
        // alignment in it.
        {"a ZStack of a fill under a larger layer",
         [] {
             return ZStack({Fill(Color::clear()), block(200, 150, Color::orange())});
         },
         Alignment::center(), -50, -25},
        {"a ZStack of a fill under a larger layer, at the top leading corner",
         [] {
             return ZStack({Fill(Color::clear()), block(200, 150, Color::orange())});
         },
         Alignment::topLeading(), 0, 0},
        {"a ZStack of a fill under a larger layer, at the bottom trailing corner",
         [] {
             return ZStack({Fill(Color::clear()), block(200, 150, Color::orange())});
         },
         Alignment::bottomTrailing(), -100, -50},
        {"a ZStack of a fill under a layer wider only",
         [] {
             return ZStack({Fill(Color::clear()), block(200, 60, Color::orange())});
         },
         Alignment::center(), -50, 20},
        {"the fill of a ZStack under a larger layer",
         [] {
             return ZStack({Fill(Color::blue()).accessibilityIdentifier("content"),
                            Rectangle().fill(Color::orange().opacity(0.8)).frame(200, 150)});
         },
         Alignment::center(), 0, 0, false, 100, 100},
        // A stack that holds a scroll view fills the frame with it, whatever the scroll view's
        // content, and what lies over it stands at the stack's alignment.
        {"a ZStack of a scroll view under a small layer",
         [] {
             std::vector<Node> rows;
             for (int i = 0; i < 20; ++i) rows.push_back(Text("row " + std::to_string(i)));
             Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
             list.accessibilityIdentifier("content");
             return ZStack({list, Rectangle().fill(Color::orange()).frame(20, 20)});
         },
         Alignment::center(), 0, 0, false, 100, 100},
        {"a ZStack of a scroll view of wide rows",
         [] {
             std::vector<Node> rows;
             for (int i = 0; i < 20; ++i) rows.push_back(Text("a row far wider than the frame " + std::to_string(i)));
             Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
             list.accessibilityIdentifier("content");
             return ZStack({Fill(Color::clear()), list});
         },
         Alignment::topLeading(), 0, 0, false, 100, 100},
        {"a ZStack wider only", [] { return ZStack({block(200, 60, Color::orange())}); }, Alignment::center(), -50, 20},
        {"a ZStack taller only", [] { return ZStack({block(60, 150, Color::orange())}); }, Alignment::center(), 20,
         -25},
        {"a column", [] { return VStack({block(200, 150, Color::orange())}); }, Alignment::center(), -50, -25},
        {"a row", [] { return HStack({block(200, 150, Color::orange())}); }, Alignment::center(), -50, -25},
        {"a ZStack at the top leading corner", [] { return ZStack({block(200, 150, Color::orange())}); },
         Alignment::topLeading(), 0, 0},
        {"a ZStack at the bottom trailing corner", [] { return ZStack({block(200, 150, Color::orange())}); },
         Alignment::bottomTrailing(), -100, -50},
        // A crop square: a zoomed photo moved in it, cut to a circle with a ring laid over it.
        {"a ZStack of a moved photo, cut to a circle",
         [] {
             Node photo = block(200, 150, Color::orange());
             photo.offset(10, -5);
             return ZStack({photo});
         },
         Alignment::center(), -40, -30, true},
    };
    // Where the frame stands: centred in a column, in a row, and as a layer of a ZStack.
    struct Place {
        const char* name;
        std::function<Node(Node)> around;
    };
    const std::vector<Place> places{
        {"in a column",
         [](Node n) {
             return VStack(HorizontalAlignment::center, 0, {Spacer(), n, Spacer()});
         }},
        {"in a row",
         [](Node n) {
             return VStack(HorizontalAlignment::center, 0,
                           {Spacer(), HStack(VerticalAlignment::center, 0, {Spacer(), n, Spacer()}), Spacer()});
         }},
        {"in a ZStack",
         [](Node n) {
             return ZStack({Fill(Color::clear()), n});
         }},
    };
    HeadlessChromium browser(430, 932);
    for (const Place& place : places) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + place.name);
            Node framed = c.content();
            framed.frame(100, 100, c.alignment);
            if (c.cropSquare) {
                framed.clipShape(Shape::rectangle()).clipShape(Shape::circle());
                framed.overlay(Circle().stroke(Color::blue(), 2)).contentShape(Shape::rectangle());
            } else {
                framed.border(Color::red(), 2);
            }
            framed.accessibilityIdentifier("frame");
            show(browser, place.around(framed));
            std::printf("[frames] %s\n",
                        varnu::testing::page::screenshot(browser, "fixed-frame-" +
                                                                      std::to_string(&place - places.data()) + "-" +
                                                                      std::to_string(&c - cases.data()))
                            .c_str());
            const json frame = browser.evaluate(rect("frame")), content = browser.evaluate(rect("content"));
            ASSERT_TRUE(frame.is_object() && content.is_object()) << frame.dump() << content.dump();
            EXPECT_NEAR(frame["width"].get<double>(), 100, 0.5) << frame.dump();
            EXPECT_NEAR(frame["height"].get<double>(), 100, 0.5) << frame.dump();
            // Still centred where it stands: it takes no more room there than its size.
            EXPECT_NEAR(frame["left"].get<double>(), (430 - 100) / 2.0, 0.5) << frame.dump();
            EXPECT_NEAR(frame["top"].get<double>(), (932 - 100) / 2.0, 0.5) << frame.dump();
            EXPECT_NEAR(content["left"].get<double>() - frame["left"].get<double>(), c.left, 0.5)
                << content.dump() << frame.dump();
            EXPECT_NEAR(content["top"].get<double>() - frame["top"].get<double>(), c.top, 0.5)
                << content.dump() << frame.dump();
            if (c.width > 0) {
                EXPECT_NEAR(content["width"].get<double>(), c.width, 0.5) << content.dump();
            }
            if (c.height > 0) {
                EXPECT_NEAR(content["height"].get<double>(), c.height, 0.5) << content.dump();
            }
        }
    }
}

}  // namespace fixed_frame_end_to_end_tests
