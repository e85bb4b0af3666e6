#include "VarnuIOS/lottery/RedPacketViews.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <typeindex>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DateFormatter.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

platform::Date redPacketDate(std::int64_t ms) {
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(ms) / 1000.0);
}

// The claims past which the detail's list builds as it is scrolled.
constexpr std::size_t lazyClaimsFrom = 200;

// One claim of the detail's list: who, and how much.
class RedPacketClaimRow : public View {
public:
    RedPacketClaimRow(RedPacketClaim claim, std::size_t index, std::shared_ptr<AppModel> app)
        : claim_(std::move(claim)), index_(index), app_(std::move(app)) {}
    Node body() override {
        // The amount written only for the rows built.
        Node row = HStack({Text(claim_.label).lineLimit(2), Spacer(),
                           Text(app_->formatAmount(claim_.amount) + " 银元")
                               .foregroundStyle(AppTheme::gold())
                               .lineLimit(1)
                               .fixedSize(true, false)});
        row.font(Font::subheadline()).accessibilityIdentifier("redPacket.claimRow." + std::to_string(index_));
        return row;
    }

private:
    RedPacketClaim claim_;
    std::size_t index_;
    std::shared_ptr<AppModel> app_;
};

// The sheet of the packet the member opened: its figures, the claim and the claims so far.
class ChatRedPacketDetail : public View {
public:
    ChatRedPacketDetail(std::shared_ptr<RedPacketModel> model, std::shared_ptr<AppModel> app)
        : model_(std::move(model)), app_(std::move(app)) {}
    Node body() override;

private:
    std::shared_ptr<RedPacketModel> model_;
    std::shared_ptr<AppModel> app_;
};

Node ChatRedPacketDetail::body() {
    auto model = model_;
    auto app = app_;
    const auto& selected = observe(model->selected).get();
    const std::string& message = observe(model->message).get();
    const bool submitting = observe(model->submitting).get();
    auto dismiss = environment().dismiss;
    Node done = Button("完成", [dismiss] {
        if (dismiss) dismiss();
    });
    done.accessibilityIdentifier("redPacket.done");
    Node header = HStack({Text("红包详情").font(Font::headline()), Spacer(), done});
    header.padding(20);

    std::vector<Node> e;
    if (selected) {
        const ChatRedPacket& p = *selected;
        e.push_back(Image("gift.fill").font(Font::system(44)).foregroundStyle(AppTheme::gold()));
        e.push_back(Text(p.title)
                        .font(Font::title2().bold())
                        .multilineTextAlignment(TextAlignment::center)
                        .accessibilityIdentifier("redPacket.title"));
        e.push_back(Text(p.creator + " 的红包").foregroundStyle(AppTheme::muted()));
        e.push_back(Text(app->formatAmount(p.totalAmount) + " 银元 · " + std::to_string(p.totalCount) + " 份")
                        .font(Font::headline()));
        e.push_back(
            Text("剩余 " + std::to_string(p.remainingCount) + " 份 · " + app->formatAmount(p.remainingAmount) + " 银元")
                .accessibilityIdentifier("redPacket.remaining"));
        if (p.myAmount)
            e.push_back(Text("已领取 " + app->formatAmount(*p.myAmount) + " 银元")
                            .font(Font::title2().bold())
                            .foregroundStyle(AppTheme::gold())
                            .accessibilityIdentifier("redPacket.mine"));
        // "Today" by the server's clock, as the deadline is: a device clock that is a day off must
        // not put a date on a packet that ends this evening.
        const std::int64_t now = model->serverNowMs();
        e.push_back(Text(ChatRedPacketHost::deadlineText(p.expiresAtMs, now,
                                                         platform::DateFormatter::currentTimeZoneIdentifier()))
                        .font(Font::caption())
                        .foregroundStyle(AppTheme::muted())
                        .accessibilityIdentifier("redPacket.deadline"));
        e.push_back(Text("以上为红包截止时间，领取资格与到账金额以服务端为准")
                        .font(Font::caption())
                        .foregroundStyle(AppTheme::muted()));
        std::vector<Node> face;
        if (submitting) face.push_back(ProgressView().tint(Color::white()));
        face.push_back(Text(submitting   ? std::string("正在领取…")
                            : p.canClaim ? std::string("拆红包")
                                         : p.disabledReason));
        Node label = HStack(std::move(face));
        label.frame(FrameLimits{.maxWidth = infinity}).padding(14);
        Node claim = Button(label, [model, app] {
            platform::spawn(app->executor(), [model, app]() -> Task<void> {
                const bool ok = co_await model->claim();
                if (ok) co_await app->refreshProfile(false);
            });
        });
        claim.buttonStyle("borderedProminent")
            .tint(Color::red())
            .disabled(!p.canClaim || submitting)
            .accessibilityIdentifier("redPacket.claim");
        e.push_back(claim);
        if (!message.empty())
            e.push_back(Text(message)
                            .font(Font::subheadline())
                            .foregroundStyle(AppTheme::gold())
                            .accessibilityIdentifier("redPacket.message"));
        Node refresh = Button("刷新状态", [model, app] {
            platform::spawn(app->executor(), [model]() -> Task<void> { co_await model->refresh(); });
        });
        refresh.disabled(submitting).accessibilityIdentifier("redPacket.refresh");
        e.push_back(refresh);
        if (!p.claims.empty()) {
            e.push_back(Divider());
            e.push_back(Text("领取记录").font(Font::headline()));
            // A packet of thousands of shares lists thousands of claims: past a few hundred they
            // are a lazy column of small row views, built as far as the sheet is scrolled (a
            // packet's usual few are all there at once, the sheet's text whole).
            Node list;
            if (p.claims.size() > lazyClaimsFrom) {
                // The column makes a claim's view as it builds that row: the body makes no node a
                // claim, only one copy of the claims the rows are made from.
                auto claims = std::make_shared<const std::vector<RedPacketClaim>>(p.claims);
                list = LazyVStack(HorizontalAlignment::leading, 18,
                                  LazyChildren{claims->size(),
                                               [claims, app](std::size_t i) {
                                                   return view<RedPacketClaimRow>((*claims)[i], i, app);
                                               },
                                               [](std::size_t i) { return "claim." + std::to_string(i); }});
            } else {
                std::vector<Node> rows;
                for (std::size_t i = 0; i < p.claims.size(); ++i)
                    rows.push_back(view<RedPacketClaimRow>(p.claims[i], i, app).id("claim." + std::to_string(i)));
                list = VStack(HorizontalAlignment::leading, 18, std::move(rows));
            }
            e.push_back(list.frame(FrameLimits{.maxWidth = infinity}));
        }
    }
    Node column = VStack(HorizontalAlignment::center, 18, std::move(e));
    column.padding(24);
    Node scroll = ScrollView(column);
    Node page = VStack(HorizontalAlignment::center, 0, {header, scroll});
    page.foregroundStyle(AppTheme::ink()).background(AppTheme::pageBackground()).ignoresSafeArea();
    return page;
}

// A capsule's face: the gift, the packet's title on one line and the chevron on the banner's red.
Node redPacketCapsuleLabel(const std::string& titleText) {
    Node gift = Image("gift.fill");
    gift.foregroundStyle(AppTheme::gold());
    Node title = Text(titleText);
    title.font(Font::subheadline().bold()).lineLimit(1).foregroundStyle(Color::white());
    Node chevron = Image("chevron.right");
    chevron.font(Font::caption2().bold()).foregroundStyle(Color::white());
    Node label = HStack(VerticalAlignment::center, 7, {gift, title, chevron});
    label.padding(EdgeSet::horizontal(), 12)
        .padding(EdgeSet::vertical(), 8)
        .background(ChatRedPacketHost::bannerRed(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(12, RoundedCornerStyle::continuous).stroke(AppTheme::gold().opacity(0.5), 1));
    return label;
}

// One live packet's capsule in the banner; a tap opens its sheet.
Node redPacketCapsule(const ChatRedPacket& packet, const std::shared_ptr<RedPacketModel>& model,
                      const std::shared_ptr<AppModel>& app) {
    Node capsule = Button(redPacketCapsuleLabel(packet.title), [model, app, packet] {
        platform::spawn(app->executor(), [model, packet]() -> Task<void> { co_await model->select(packet); });
    });
    capsule.buttonStyle("plain")
        .fixedSize(false, true)
        .accessibilityLabel("红包：" + packet.title + "，点击查看并领取")
        .accessibilityIdentifier("redPacket.capsule." + std::to_string(packet.id));
    return capsule;
}

}  // namespace

Color ChatRedPacketHost::bannerRed() { return Color::srgb(0.72, 0.13, 0.16); }

std::string ChatRedPacketHost::deadlineText(std::int64_t expiresAtMs, std::int64_t nowMs, const std::string& timeZone) {
    const platform::Date deadline = redPacketDate(expiresAtMs), now = redPacketDate(nowMs);
    auto in = [&](const char* pattern, platform::Date date) {
        return platform::DateFormatter(pattern, timeZone).string(date);
    };
    if (in("yyyy-MM-dd", deadline) == in("yyyy-MM-dd", now)) return in("HH:mm:ss", deadline);
    if (in("yyyy", deadline) == in("yyyy", now)) return in("M月d日 HH:mm:ss", deadline);
    return in("yyyy年M月d日 HH:mm:ss", deadline);
}

void ChatRedPacketShown::take(const RedPacketList& listed, std::int64_t nowMs) {
    RedPacketCapsules now{listed, RedPacketModel::visiblePackets(listed, nowMs)};
    if (!(now == capsules.get())) capsules = std::move(now);
}

Node ChatRedPacketHost::body() {
    auto app = environmentObject<AppModel>();
    auto model = model_.get();
    model->use(&app->clock(), &app->defaults());
    const auto& profile = observe(app->profile).get();
    // What the banner shows: the chat room's, which keeps the capsules' room from it, or its own.
    std::shared_ptr<ChatRedPacketShown> showing = ownShown_.get();
    if (auto given = environment().objects.find(std::type_index(typeid(ChatRedPacketShown)));
        given != environment().objects.end() && given->second)
        showing = std::static_pointer_cast<ChatRedPacketShown>(given->second);
    // Each list the model publishes is taken as it comes, before the render it brings: the chat
    // room's room for the capsules is made in the render that makes them.
    auto following = following_.get();
    if (following->model != model.get() || following->shown != showing.get()) {
        following->model = model.get();
        following->shown = showing.get();
        std::weak_ptr<RedPacketModel> weakModel = model;
        std::weak_ptr<ChatRedPacketShown> weakShown = showing;
        // A published value reaches its subscribers before the model holds it: the list given is taken.
        following->list = model->packets.publisher().dropFirst().sink(
            [weakModel, weakShown](const RedPacketList& list) {
                auto m = weakModel.lock();
                auto s = weakShown.lock();
                if (m && s) s->take(list, m->serverNowMs());
            });
        showing->take(model->packets.get(), model->serverNowMs());
    }
    observe(model->packets);
    const RedPacketCapsules& capsules = observe(showing->capsules).get();
    // Its sheet stands while a packet is selected: a tap selects one from a task the capsule
    // starts, which may run after the render that the tap itself brought.
    observe(model->selected.publisher()
                .map([](const std::optional<ChatRedPacket>& packet) { return packet.has_value(); })
                .removeDuplicates());
    (void)tick_.get();
    const ScenePhase phase = environment().scenePhase;
    const std::int64_t uid = profile ? profile->account.varnuUID : 0;

    // The band's list and the places in it of the live packets: what its capsules are made from.
    const RedPacketList listed = capsules.listed;
    auto live = std::make_shared<const std::vector<std::size_t>>(capsules.live);
    // Past a handful of live packets the column scrolls in a band of its own: every packet stays
    // within reach, and the room under it (its messages, the wheel over them, the composer) stays
    // in use. The band shows half a capsule more than it holds whole, so it reads as a list.
    const std::size_t shown = live->size();
    // In the band the column is lazy, and makes a capsule as it builds that row: a portal listing
    // thousands of live packets builds the few the band shows, not thousands of capsules every
    // second.
    Node column;
    if (shown > bandCapsules) {
        column = LazyVStack(HorizontalAlignment::center, 6,
                            LazyChildren{shown,
                                         [listed, live, model, app](std::size_t i) {
                                             return redPacketCapsule(listed[(*live)[i]], model, app);
                                         },
                                         [listed, live](std::size_t i) {
                                             return std::to_string(listed[(*live)[i]].id);
                                         }});
    } else {
        std::vector<Node> capsules;
        for (std::size_t place : *live)
            capsules.push_back(redPacketCapsule(listed[place], model, app).id(std::to_string(listed[place].id)));
        column = VStack(HorizontalAlignment::center, 6, std::move(capsules));
    }
    column.padding(EdgeSet(Edge::top), 6);
    if (shown > bandCapsules) {
        column = ScrollView(column);
        // As wide as its capsules, as the column is: the band covers no more of the room than they do.
        column.frame(std::nullopt, bandHeight).fixedSize(true, false).accessibilityIdentifier("redPacket.band");
    }
    Node banner = VStack(HorizontalAlignment::center, 0, {column});

    // Every second the banner lets go of the packets past their deadline, and the open packet's
    // deadline names its day when that is not today: it is made again when the list, its live
    // packets or the day change, not every second with nothing changed.
    auto tick = tick_.binding();
    banner.task([app, model, showing, tick]() -> Task<void> {
        const auto day = [model] {
            return platform::DateFormatter("yyyy-MM-dd", platform::DateFormatter::currentTimeZoneIdentifier())
                .string(redPacketDate(model->serverNowMs()));
        };
        auto last = day();
        while (true) {
            try {
                co_await platform::sleepFor(app->clock(), std::chrono::seconds(1));
            } catch (const platform::CancellationError&) {
                co_return;
            }
            // Taken again, the live packets change only when one is past its deadline (or the
            // server's clock moved): the banner and the room it takes are made again then.
            showing->take(model->packets.get(), model->serverNowMs());
            if (auto now = day(); now != last) {
                last = std::move(now);
                tick.set(tick.get() + 1);
            }
        }
    });
    const std::string key = std::string(phase == ScenePhase::active ? "true" : "false") + "-" + std::to_string(uid);
    banner.task(AnyEquatable(key), TaskPriority::userInitiated, [app, model, phase, uid]() -> Task<void> {
        if (phase != ScenePhase::active || uid <= 0) co_return;
        co_await model->run(app->client(), uid);
    });
    Binding<bool> open([model] { return model->selected.get().has_value(); },
                       [model](bool shown) {
                           if (!shown) model->selected = std::nullopt;
                       });
    banner.sheet(open, [model, app]() -> Node {
        Node detail = view<ChatRedPacketDetail>(model, app);
        detail.presentationDetents({"medium", "large"}).presentationDragIndicator(Visibility::visible);
        return detail;
    });
    return banner;
}

Node ChatRedPacketRoom::body() {
    const RedPacketCapsules& capsules = observe(shown_->capsules).get();
    const std::size_t count = keepsRoom_ ? capsules.live.size() : 0;
    if (count == 0) return EmptyView();
    // The same faces as the banner's, unseen, unheard and let through by presses; a band of them
    // is as tall as the banner's band.
    Node copy;
    if (count > ChatRedPacketHost::bandCapsules) {
        copy = Rectangle().fill(Color::clear());
        copy.frame(std::nullopt, ChatRedPacketHost::bandHeight);
    } else {
        std::vector<Node> faces;
        for (std::size_t place : capsules.live) {
            Node face = redPacketCapsuleLabel(capsules.listed[place].title);
            faces.push_back(face.fixedSize(false, true));
        }
        copy = VStack(HorizontalAlignment::center, 6, std::move(faces));
        copy.padding(EdgeSet(Edge::top), 6);
    }
    copy.frame(FrameLimits{.maxWidth = infinity})
        .hidden()
        .accessibilityHidden()
        .allowsHitTesting(false)
        .accessibilityIdentifier("redPacket.room");
    return copy;
}

}  // namespace varnu
