/*
 * Builds the form that submits one download from either a magnet link or a chosen .torrent file.
 * The chosen file lives in the view's state: choose() fills it, the clear button empties it, and
 * the add action looks at it first to decide between DownloaderModel::addTorrentFile and
 * addMagnet. The target downloader is not passed along with either call; the picker writes it to
 * the model's selectedServerID.
 */
#include "VarnuIOS/downloadscreens/AddTorrentSheet.h"

#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Static, with the model and the binding passed in, so the file control's action can call it
// without capturing the view. A refused file returns before the set, which keeps an earlier valid
// choice in place.
void AddTorrentSheet::choose(DownloaderModel& model, const Binding<std::optional<TorrentFileChoice>>& selected,
                             TorrentFileChoice choice) {
    if (!isTorrentFileName(choice.name)) {
        model.errorMessage = std::string("请选择 .torrent 种子文件");
        return;
    }
    selected.set(std::move(choice));
}

Node AddTorrentSheet::body() {
    auto model = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    const bool busy = observe(model->busy).get();
    const auto& servers = observe(model->servers).get();
    // The returned value is not used: the picker reaches the selection through its own binding
    // below.
    observe(model->selectedServerID);

    std::vector<Node> choices;
    // The id is the tag and the name only the label, so the selection does not depend on names
    // being unique.
    for (const auto& server : servers) choices.push_back(Text(server.config.name).tag(server.config.id));
    Node picker = Picker("下载器", DownloaderLook::bind(model, &DownloaderModel::selectedServerID), std::move(choices));
    picker.accessibilityIdentifier("addTask.downloader");

    Node magnet = TextEditor(magnet_.binding(), "magnet:?xt=urn:btih:…");
    magnet.frame(FrameLimits{.minHeight = 100}).accessibilityIdentifier("addTask.magnet");
    auto selected = selectedTorrentURL_.binding();
    const std::optional<TorrentFileChoice>& file = selectedTorrentURL_.get();
    Node fileLabel = Label(file ? file->name : std::string("选择 .torrent 文件"), "doc.badge.plus");
    Node chooseFile = torrentFileControl(fileLabel, [model, selected](TorrentFileChoice choice) {
        choose(*model, selected, std::move(choice));
    });
    chooseFile.accessibilityIdentifier("addTask.chooseFile");
    std::vector<Node> source{magnet, chooseFile};
    // The button exists only while a file is chosen. Clearing it puts the sheet back to the magnet
    // text, which is kept untouched while a file is selected.
    if (file) {
        Node clear = Button(
            "清除已选文件", [selected] { selected.set(std::nullopt); }, ButtonRole::destructive);
        clear.accessibilityIdentifier("addTask.clearFile");
        source.push_back(clear);
    }
    Node sourceSection = Section(Text("来源（磁力或 .torrent）"), std::move(source));

    Node savePath = TextField("保存路径（可选）", savePath_.binding());
    savePath.accessibilityIdentifier("addTask.savePath");
    Node paused = Toggle("添加后暂停", paused_.binding());
    paused.accessibilityIdentifier("addTask.paused");

    Node add = Button("添加任务", [model, dismiss, magnetText = magnet_.binding(), selected, path = savePath_.binding(),
                                   pause = paused_.binding()] {
        // The file wins over the link, whatever the link holds.
        if (const std::optional<TorrentFileChoice> chosen = selected.get()) {
            // The bytes are copied out of the choice and the copy is moved into the call, so the
            // choice keeps its own data and can be submitted again if the sheet stays open.
            platform::Data bytes(chosen->bytes->begin(), chosen->bytes->end());
            DownloaderLook::start(model, model->addTorrentFile(std::move(bytes), chosen->name, path.get(), pause.get()),
                                  dismiss);
        } else {
            DownloaderLook::start(model, model->addMagnet(magnetText.get(), path.get(), pause.get()), dismiss);
        }
    });
    // With no downloader there is nothing to add to, so the button is off as well as during a
    // running operation. An empty link without a file does not disable it.
    add.disabled(busy || servers.empty()).accessibilityIdentifier("addTask.add");

    Node form = ScrollView(List({picker, sourceSection, savePath, paused, add}), Axis::vertical, true);
    Node cancel = Button("取消", [dismiss] { dismiss(); });
    cancel.attribute("toolbarPlacement", "topBarTrailing").accessibilityIdentifier("addTask.cancel");
    form.navigationTitle("添加下载任务").toolbar({cancel});
    Node stack = NavigationStack(form);
    stack.accessibilityIdentifier("addTask.sheet");
    return stack;
}

}  // namespace varnu
