/*
 * Builds a node tree from four state values, which the controls write back through bindings and
 * button callbacks. Text typed in the field goes to name, and the greeting button turns it into
 * greeting. The next run of body reads greeting to decide whether the result label appears, while
 * dark picks the colour scheme and showAbout the sheet.
 */
#include "App/DemoView.h"

namespace varnu {

using namespace platform::ui;

// The callbacks below capture this, so the view must outlive the nodes returned here.
Node DemoView::body() {
    // Each pair holds the light-scheme colour first, then the dark one: ink is dark on light
    // surfaces and pale on dark ones.
    const Color ink = Color::adaptive(0x182F40, 0xEDF8FB);
    const Color muted = Color::adaptive(0x586F80, 0x8EABB8);
    const Color accent = Color::adaptive(0x00758A, 0x75D8E9);
    const Color surface = Color::adaptive(0xF8FBFD, 0x10283C);
    const Color line = Color::adaptive(0xC6D4DF, 0x23465B);

    // Padding precedes the background so that the fill covers it. The outline repeats the clip's
    // radius of 15 to follow the same edge.
    Node field = TextField("输入你的名字", name.binding())
                     .accessibilityIdentifier("nameField")
                     .foregroundStyle(ink)
                     .padding(15)
                     .background(surface)
                     .clipShape(Shape::roundedRectangle(15, RoundedCornerStyle::continuous))
                     .overlay(RoundedRectangle(15, RoundedCornerStyle::continuous).stroke(line, 1));

    Node greet = Button(Text("问候").font(Font::headline()).foregroundStyle(Color::adaptive(0x07111D, 0x07111D)),
                        [this] {
                            // Both branches give non-empty text, so the label in card shows after
                            // the first press. "Li" gives "你好，Li！"; later edits to name leave
                            // greeting alone until the next press.
                            greeting = name.get().empty() ? std::string("请先输入名字") : "你好，" + name.get() + "！";
                        })
                     .accessibilityIdentifier("greetButton")
                     .frame(FrameLimits{.maxWidth = infinity, .minHeight = 52})
                     .background(accent)
                     .clipShape(Shape::capsule(RoundedCornerStyle::continuous));

    // The shadow follows clipShape, which would otherwise cut it off. Its channels are fractions
    // of 1, hence the floating-point division: 66 / 255.0 is about 0.26, while integer division
    // would give 0.
    Node card = VStack(HorizontalAlignment::leading, 18,
                       {Text("Varnu 窗口").font(Font::headline()).foregroundStyle(accent).tracking(2),
                        field, greet,
                        If(!greeting.get().empty(),
                           Label(greeting.get(), "checkmark.circle.fill")
                               .font(Font::subheadline())
                               .foregroundStyle(ink)
                               .accessibilityIdentifier("greeting")),
                        Divider(),
                        Toggle("深色外观", dark.binding()).foregroundStyle(ink).tint(accent),
                        Button("关于", [this] { showAbout = true; }).foregroundStyle(accent)})
                    .padding(22)
                    .background(surface)
                    .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
                    .shadow(Color::srgb(66 / 255.0, 107 / 255.0, 130 / 255.0, 0.1), 12, 0, 4);

    // The fill comes first so that it lies behind the scrolling content. The frame follows the
    // padding, so the 620 limit includes the insets.
    return ZStack({Fill(Color::adaptive(0xE9F0F5, 0x07111D)).ignoresSafeArea(),
                   ScrollView(VStack(HorizontalAlignment::leading, 18,
                                     {Text("V").font(Font::system(54, Font::Weight::black)).foregroundStyle(accent),
                                      Text("界面预览").font(Font::system(34, Font::Weight::heavy)).foregroundStyle(ink),
                                      Text("应用的页面完成前，这里显示一个可以操作的示例窗口。")
                                          .font(Font::body())
                                          .foregroundStyle(muted)
                                          .lineSpacing(5),
                                      card})
                                  .padding(EdgeInsets{36, 20, 36, 20})
                                  .frame(FrameLimits{.maxWidth = 620}))})
        .preferredColorScheme(dark.get() ? ColorScheme::dark : ColorScheme::light)
        .sheet(showAbout.binding(), [this] {
            return VStack(HorizontalAlignment::leading, 12,
                          {Text("关于").font(Font::title2().bold()),
                           Text("Varnu 的窗口由本地页面显示。"),
                           Button("完成", [this] { showAbout = false; }),
                           Spacer()})
                .padding(20);
        });
}

}  // namespace varnu
