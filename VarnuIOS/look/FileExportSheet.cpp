/*
 * Turns a boolean binding into a save sheet. The closure given to the sheet builds the file's
 * name, size and buttons, and both buttons end the sheet by setting that same binding to false.
 * The save button alone carries the bytes and calls onSaved.
 */
#include "VarnuIOS/look/FileExportSheet.h"

#include <cmath>
#include <cstdio>

#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

std::string fileSizeText(std::uint64_t bytes) {
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    // Counting starts in kilobytes, the smallest unit shown: 1,234,567 bytes are 1234.567 here,
    // and one step of the loop makes them "1.2 MB".
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // The limit lies below 1000 because one decimal is printed: 999,960,000 bytes would round to
    // "1000.0 MB" and become "1.0 GB" instead. The second condition keeps the index inside the
    // table, so petabytes simply grow.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        // Kilobytes are whole; anything above nothing is at least 1 KB.
        const double whole = bytes == 0 ? 0 : std::max(1.0, std::round(value));
        std::snprintf(text, sizeof text, "%.0f %s", whole, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

Node fileExporter(Node content, Binding<bool> isPresented, std::shared_ptr<const std::string> document,
                  std::string defaultFilename, std::function<void()> onSaved) {
    // Captures are by value, so the closure does not depend on this call's parameters still
    // existing; the shared pointer keeps the bytes alive as long as the closure.
    content.sheet(isPresented, [isPresented, document, name = std::move(defaultFilename), onSaved] {
        const std::uint64_t size = document ? document->size() : 0;
        Node icon = Image("doc.fill");
        icon.font(Font::system(44)).foregroundStyle(AppTheme::accent());
        Node fileName = Text(name);
        fileName.font(Font::headline())
            .foregroundStyle(AppTheme::ink())
            .multilineTextAlignment(TextAlignment::center)
            .accessibilityIdentifier("export.fileName");
        Node sizeLine = Text(fileSizeText(size));
        sizeLine.font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted());
        Node face = Text("存储到本机");
        face.frame(FrameLimits{.maxWidth = infinity});
        // The binding is cleared before the callback runs, so onSaved already finds the sheet
        // dismissed; an empty callback is allowed.
        Node save = Button(PrimaryCapsuleButtonStyle::makeBody(face, false), [isPresented, onSaved] {
            isPresented.set(false);
            if (onSaved) onSaved();
        });
        save.buttonStyle("plain").accessibilityIdentifier("export.save");
        // A null document disables the button, while an empty one can still be saved; both show "0
        // KB".
        if (document) save.download(document, name);
        else save.disabled(true);
        Node column = VStack(HorizontalAlignment::center, 14, {icon, fileName, sizeLine, save});
        column.padding(24).frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
        column.background(Fill(AppTheme::pageBackground()).ignoresSafeArea());
        Node cancel = Button("取消", [isPresented] { isPresented.set(false); });
        cancel.accessibilityIdentifier("export.cancel");
        column.navigationTitle("存储文件").navigationBarTitleDisplayMode("inline").toolbar({cancel});
        Node stack = NavigationStack(column);
        stack.presentationDetents({"medium"}).accessibilityIdentifier("export.sheet");
        return stack;
    });
    return content;
}

}  // namespace varnu
