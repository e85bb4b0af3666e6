/*
 * Lets the user pick a torrent file and hands its name and bytes to a callback, either from a bare
 * control or from a sheet that wraps the same control. Two name helpers tell a torrent file by its
 * extension.
 */
#include "VarnuIOS/downloadscreens/TorrentFileImporter.h"

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node torrentFileControl(Node label, std::function<void(TorrentFileChoice)> onPick) {
    return FileImporter(std::move(label), {}, [onPick](const std::string& name, const std::string& bytes) {
        // The bytes are copied once into a shared constant buffer, so copies of the choice share
        // it instead of duplicating the file.
        onPick(TorrentFileChoice{name, std::make_shared<const std::string>(bytes)});
    });
}

Node torrentFileImporter(Node content, Binding<bool> isPresented, std::function<void(TorrentFileChoice)> onPick) {
    content.sheet(isPresented, [isPresented, onPick] {
        Node choose = torrentFileControl(Label("选择 .torrent 文件", "doc.badge.plus"),
                                         [isPresented, onPick](TorrentFileChoice choice) {
                                             // The flag is cleared before the choice is passed on,
                                             // so onPick may set it again without being
                                             // overwritten.
                                             isPresented.set(false);
                                             onPick(std::move(choice));
                                         });
        choose.accessibilityIdentifier("torrentImporter.choose");
        Node note = Text("选择一个 .torrent 种子文件，它会直接添加到当前选中的下载器。")
                        .font(Font::caption())
                        .foregroundStyle(AppTheme::secondaryText());
        Node form = List({choose, note});
        Node cancel = Button("取消", [isPresented] { isPresented.set(false); });
        cancel.accessibilityIdentifier("torrentImporter.cancel");
        form.navigationTitle("导入 .torrent").navigationBarTitleDisplayMode("inline").toolbar({cancel});
        Node stack = NavigationStack(form);
        stack.presentationDetents({"medium"}).accessibilityIdentifier("torrentImporter.sheet");
        return stack;
    });
    return content;
}

std::string pathExtension(std::string_view name) {
    const auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot marks a hidden name, not an extension: ".torrent" gives an empty result,
    // "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

bool isTorrentFileName(std::string_view name) {
    std::string extension = pathExtension(name);
    // Lowers ASCII letters by hand, independent of the locale, so "X.TORRENT" matches.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == "torrent";
}

}  // namespace varnu
