#include "VarnuIOS/resources/placeholders/DownloaderPane.h"

#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node DownloaderPane::body() {
    auto model = environmentObject<DownloaderModel>();
    const auto& servers = observe(model->servers).get();
    std::vector<Node> rows{Text("下载器").font(Font::title2().bold()).foregroundStyle(AppTheme::ink())};
    for (const auto& server : servers) {
        rows.push_back(HStack(VerticalAlignment::center, 8,
                              {Text(server.config.name).foregroundStyle(AppTheme::ink()), Spacer(),
                               Text(server.connected ? "已连接" : "未连接")
                                   .font(Font::caption())
                                   .foregroundStyle(AppTheme::inkMuted())})
                           .id(server.config.id));
    }
    rows.push_back(Text(servers.empty() ? "尚未添加下载器" : "下载器管理即将上线")
                       .font(Font::subheadline())
                       .foregroundStyle(AppTheme::inkMuted()));
    Node pane = VStack(HorizontalAlignment::leading, 12, std::move(rows));
    pane.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .accessibilityIdentifier("downloaderPane");
    return pane;
}

}  // namespace varnu
