#include "VarnuIOS/resources/VarnuCookieSheet.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node VarnuCookieSheet::body() {
    auto model = environmentObject<SiteResourceModel>();
    auto dismiss = environment().dismiss;
    auto openURL = environment().openURL;
    const bool busy = observe(model->busy).get();
    const std::string host = model->siteHost();

    Node stepOne = Text("第一步：打开官方网页登录");
    stepOne.font(Font::title3().bold()).foregroundStyle(AppTheme::ink());
    Node explanation = Text("登录、验证码和二次验证均在 " + host + " 完成。完成后通过浏览器 Cookie 导出工具复制 " +
                            host + " 的 Cookie。");
    explanation.font(Font::body()).foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("cookie.explanation");
    Node openFace = Text("打开 " + host + " 登录页");
    Node open = Button(PrimaryCapsuleButtonStyle::makeBody(openFace, false), [openURL, url = model->loginPageURL()] {
        if (openURL) openURL(url);
    });
    open.buttonStyle("plain").accessibilityIdentifier("cookie.openLogin");
    Node divider = Divider();
    divider.background(AppTheme::line());
    Node stepTwo = Text("第二步：导入 Cookie");
    stepTwo.font(Font::title3().bold()).foregroundStyle(AppTheme::ink());

    auto cookie = cookie_.binding();
    Node editor = TextEditor(cookie);
    editor.attribute("scrollContentBackground", "hidden")
        .padding(8)
        .frame(FrameLimits{.minHeight = 130})
        .foregroundStyle(AppTheme::ink())
        .background(AppTheme::fieldFill())
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(14, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityLabel("第二步：导入 Cookie")
        .accessibilityIdentifier("cookie.editor");
    Node hintText = Text(hint);
    hintText.font(Font::caption()).foregroundStyle(AppTheme::inkMuted()).accessibilityIdentifier("cookie.hint");

    std::vector<Node> face;
    if (busy) face.push_back(ProgressView().tint(AppTheme::onAccent()));
    face.push_back(Text("导入并验证"));
    Node importFace = HStack(VerticalAlignment::center, 8, std::move(face));
    importFace.frame(FrameLimits{.maxWidth = infinity});
    Node importButton = Button(PrimaryCapsuleButtonStyle::makeBody(importFace, false), [model, cookie, dismiss] {
        platform::spawn(model->executor(), [model, cookie, dismiss]() -> Task<void> {
            std::string pasted = cookie.get();
            const bool imported = co_await model->importCookie(std::move(pasted));
            if (imported) dismiss();
        });
    });
    importButton.buttonStyle("plain").disabled(busy).accessibilityIdentifier("cookie.import");

    Node column = VStack(HorizontalAlignment::leading, 18,
                         {stepOne, explanation, open, divider, stepTwo, editor, hintText, importButton});
    column.padding(20).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node page = ScrollView(column, Axis::vertical, true);
    page.background(Fill(AppTheme::pageBackground()).ignoresSafeArea());
    Node close = Button("关闭", [dismiss] { dismiss(); });
    close.accessibilityIdentifier("cookie.close");
    close.attribute("toolbarPlacement", "topBarTrailing");
    page.navigationTitle("登录 VARNU").toolbar({close});
    Node stack = NavigationStack(page);
    stack.accessibilityIdentifier("cookie.sheet");
    return stack;
}

}  // namespace varnu
