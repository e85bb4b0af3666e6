/*
 * Shows one torrent from two sources: the row it was opened with, and the site model's detail once
 * that belongs to the same torrent. Every use of the detail goes through shownDetail, both when
 * drawing and when a button acts. A download runs as a task on the model's executor and leaves its
 * result in the view's states, where the presence of a document opens the file exporter. Pushing
 * opens a sheet that is given the matching detail.
 */
#include "VarnuIOS/resources/SiteResourceDetailView.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/FileExportSheet.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/resources/SitePosterImage.h"
#include "VarnuIOS/resources/TorrentPushSheet.h"
#include "VarnuIOS/site/SiteResourceClient.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// The model holds a single detail, which may still be that of another torrent, so the ids are
// compared: with 5 in the model and 7 asked for, the result is empty. The detail is returned as a
// copy, so a caller can keep using it across a wait while the model's own changes.
std::optional<SiteTorrentDetail> SiteResourceDetailView::shownDetail(const SiteResourceModel& model,
                                                                     const SiteTorrent& torrent) {
    const auto& detail = model.detail.get();
    if (detail && detail->torrent.id == torrent.id) return detail;
    return std::nullopt;
}

// Only the last extension goes: "Show.S01.torrent" gives "Show.S01". A name without a dot, or
// whose only dot comes first, such as ".torrent", is returned whole, so a name that isn't empty
// never becomes empty. body appends ".torrent" again for the exporter.
std::string SiteResourceDetailView::exportName(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return fileName;
    return fileName.substr(0, dot);
}

Node SiteResourceDetailView::body() {
    auto siteModel = environmentObject<SiteResourceModel>();
    auto downloaderModel = environmentObject<DownloaderModel>();
    auto dismiss = environment().dismiss;
    // Observed for its effect alone: shownDetail reads the model without observing it, so without
    // this line the page would not be rebuilt when the detail arrives or changes.
    observe(siteModel->detail);
    const bool detailBusy = observe(siteModel->detailBusy).get();
    const bool noServers = observe(downloaderModel->servers).get().empty();
    const std::optional<SiteTorrentDetail> detail = shownDetail(*siteModel, torrent_);
    const bool exporting = exporting_.get();

    // Until the matching detail is there, these three come from the list row, so the page has
    // content from its first drawing.
    const std::string posterURL = detail ? detail->torrent.posterURL : torrent_.posterURL;
    const std::string title = detail ? detail->torrent.title : torrent_.title;
    const std::string subtitle = detail ? detail->subtitle : torrent_.subtitle;

    std::vector<Node> items;
    Node poster = view<SitePosterImage>(posterURL, std::string("film.stack.fill"), false, ContentMode::fill);
    // A 2:3 poster: 182 × 1.5 = 273. The fill mode may draw past this frame, so it is clipped.
    poster.frame(182, 273).clipShape(Shape::rectangle()).accessibilityIdentifier("detail.poster");
    Node posterRow = HStack({poster});
    posterRow.frame(FrameLimits{.maxWidth = infinity})
        .clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::continuous));
    items.push_back(posterRow);
    items.push_back(Text(title)
                        .font(Font::title2().bold())
                        .foregroundStyle(AppTheme::ink())
                        .accessibilityIdentifier("detail.title"));
    items.push_back(Text(subtitle)
                        .font(Font::body())
                        .foregroundStyle(AppTheme::inkMuted())
                        .accessibilityIdentifier("detail.subtitle"));
    if (detail && !detail->description.empty()) {
        items.push_back(Text(detail->description)
                            .foregroundStyle(AppTheme::inkMuted())
                            .lineSpacing(4)
                            .accessibilityIdentifier("detail.description"));
    }
    if (detail) {
        // Each field row is an item of the column of its own (two fields may share a label).
        for (std::size_t i = 0; i < detail->fields.size(); ++i) {
            const auto& field = detail->fields[i];
            Node label = Text(field.label);
            // Equal minimum and maximum widths give each label exactly 72 points, which lines up
            // the values of all rows.
            label.foregroundStyle(AppTheme::inkMuted())
                .frame(FrameLimits{.minWidth = 72, .maxWidth = 72, .alignment = Alignment::leading()});
            Node value = Text(field.value);
            value.foregroundStyle(AppTheme::ink());
            items.push_back(HStack(VerticalAlignment::top, 8, {label, value, Spacer()})
                                .id("field-" + std::to_string(i))
                                .accessibilityIdentifier("detail.field." + std::to_string(i)));
        }
    }

    // ---- the actions
    auto exportDocument = exportDocument_.binding();
    auto exportNameState = exportName_.binding();
    auto exportingState = exporting_.binding();
    auto exportBytes = exportBytes_.binding();
    Node downloadFace = Label("下载种子", "square.and.arrow.down");
    downloadFace.frame(FrameLimits{.maxWidth = infinity});
    // The closure works on bindings and its own copy of the torrent, so the download does not
    // depend on this view object still existing when it ends.
    Node download = Button(PrimaryCapsuleButtonStyle::makeBody(downloadFace, false), [siteModel, torrent = torrent_,
                                                                                      exportDocument, exportNameState,
                                                                                      exportingState, exportBytes] {
        platform::spawn(siteModel->executor(),
                        [siteModel, torrent, exportDocument, exportNameState, exportingState,
                         exportBytes]() -> Task<void> {
                            // Looked up at the press, not taken from the last drawing; without a
                            // matching detail there is no file name to ask for, and the press does
                            // nothing.
                            std::optional<SiteTorrentDetail> shown = shownDetail(*siteModel, torrent);
                            if (!shown) co_return;
                            // Turns the spinner on; both ways out below, failure and success, must
                            // turn it off again.
                            exportingState.set(true);
                            std::optional<DownloadedTorrent> file;
                            std::exception_ptr failure;
                            std::string fileName = shown->downloadFileName;
                            try {
                                file = co_await siteModel->client()->downloadTorrent(shown->torrent.id,
                                                                                     std::move(fileName));
                            } catch (...) {
                                // The exception is kept and dealt with after the try block, which
                                // then covers nothing but the download itself.
                                failure = std::current_exception();
                            }
                            if (failure) {
                                // Failure is reported through the model's message, not on this
                                // page; no export state is touched, so no exporter opens.
                                siteModel->errorMessage = platform::localizedDescription(failure);
                                exportingState.set(false);
                                co_return;
                            }
                            // The name comes from the downloaded file, not from the name that was
                            // asked for.
                            exportNameState.set(exportName(file->fileName));
                            TorrentDocument document{file->data};
                            // The bytes are taken before the document is moved away. The document
                            // is set after its name and bytes because its presence is what shows
                            // the exporter, which needs both.
                            exportBytes.set(document.exportedBytes());
                            exportDocument.set(std::move(document));
                            exportingState.set(false);
                        });
    });
    download.buttonStyle("plain").accessibilityIdentifier("detail.download");
    auto showPush = showPush_.binding();
    Node pushFace = Label("推送", "paperplane.fill");
    pushFace.frame(FrameLimits{.maxWidth = infinity});
    Node push = Button(PrimaryCapsuleButtonStyle::makeBody(pushFace, false), [showPush] { showPush.set(true); });
    // Without a configured server there is nowhere to push to. A missing detail does not disable
    // the button; the sheet then receives an empty optional.
    push.buttonStyle("plain").disabled(noServers).accessibilityIdentifier("detail.push");
    items.push_back(HStack(VerticalAlignment::center, 12, {download, push}));

    Node column = VStack(HorizontalAlignment::leading, 18, std::move(items));
    column.padding(20).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node page = ScrollView(column, Axis::vertical, true);
    page.background(Fill(AppTheme::pageBackground()).ignoresSafeArea());
    // One spinner serves both the loading of the detail and a running download.
    if (detailBusy || exporting) {
        Node spinner = ProgressView();
        spinner.tint(AppTheme::accent()).attribute("controlSize", "large").accessibilityIdentifier("detail.spinner");
        page.overlay(spinner);
    }
    Node close = Button("关闭", [siteModel, dismiss] {
        // Cleared before closing, so the model does not keep this torrent's detail once the page
        // is gone.
        siteModel->detail = std::nullopt;
        dismiss();
    });
    close.accessibilityIdentifier("detail.close");
    close.attribute("toolbarPlacement", "topBarTrailing");
    page.navigationTitle("资源详情").toolbar({close});

    // The exporter is up while a document waits; closing it drops the document.
    Binding<bool> exporterShown([exportDocument] { return exportDocument.get().has_value(); },
                                [exportDocument, exportBytes](bool shown) {
                                    // Whether the exporter is shown follows from the document, so
                                    // a request to show it changes nothing; only closing has work
                                    // to do.
                                    if (shown) return;
                                    exportDocument.set(std::nullopt);
                                    exportBytes.set(nullptr);
                                });
    page = fileExporter(page, exporterShown, exportBytes_.get(), exportName_.get() + ".torrent");
    // The detail is looked up when the sheet's content is built, so it is the model's current one.
    page.sheet(showPush, [siteModel, torrent = torrent_] {
        Node sheet = view<TorrentPushSheet>(shownDetail(*siteModel, torrent));
        return sheet;
    });

    Node stack = NavigationStack(page);
    stack.preferredColorScheme(ColorScheme::dark).accessibilityIdentifier("detail.sheet");
    return stack;
}

}  // namespace varnu
