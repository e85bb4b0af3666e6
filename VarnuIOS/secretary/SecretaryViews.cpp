/*
 * Draws the secretary's pinned cards and the two sheets behind them, with the shared model as the
 * one source of data. The host runs the model's poll for the signed-in member and hands the model
 * to the cards, which show the life and drop of the latest snapshot. A tap stores a copy of that
 * item in an optional, and the optional opens the sheet. A sheet keeps the tapped copy as a
 * fallback and looks up a fresher one in the model at each drawing and each claim or vote. Claims
 * and votes go through the model, and both sheets show their outcome with the same feedback lines.
 */
#include "VarnuIOS/secretary/SecretaryViews.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SecretaryGlass.h"
#include "VarnuIOS/lottery/LotteryViews.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/secretary/SecretaryLifePortrait.h"
#include "VarnuIOS/secretary/SecretaryService.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

const Color cyan = Color::rgb(0x22C3E6);

// The shown flag is derived from the optional rather than stored beside it, so a sheet cannot be
// open without an item or stay closed with one selected.
template <class T>
Binding<bool> presenting(Binding<std::optional<T>> selection) {
    return Binding<bool>([selection] { return selection.get().has_value(); },
                         [selection](bool shown) {
                             // A write of true is ignored, as there is no item to put in the
                             // selection; opening happens by setting the optional itself. A write
                             // of false, as when the sheet is swiped away, clears the item, so
                             // that tapping the same card again is a change and reopens the sheet.
                             if (!shown) selection.set(std::nullopt);
                         });
}

Node sectionHeading(const std::string& title, const std::string& subtitle) {
    return VStack(HorizontalAlignment::leading, 5,
                  {Text(title).font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                   Text(subtitle).font(Font::caption()).foregroundStyle(AppTheme::inkMuted())});
}

// The common panel of the life sheet's sections. Modifiers change the node in place, here and in
// the rest of the code, which is why their results are dropped and the node itself is returned.
Node block(double spacing, std::vector<Node> children, const std::string& identifier) {
    Node stack = VStack(HorizontalAlignment::leading, spacing, std::move(children));
    // The frame is widened before the glass is applied, so the glass spans the whole column even
    // when the text inside is short.
    stack.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    secretaryGlass(stack).accessibilityIdentifier(identifier);
    return stack;
}

// A spinning indicator with its label.
Node progressLine(const std::string& label) {
    return HStack(VerticalAlignment::center, 8, {ProgressView(), Text(label).foregroundStyle(AppTheme::inkMuted())});
}

}  // namespace

// ---- host

Node SecretaryActivityHost::body() {
    auto app = environmentObject<AppModel>();
    auto model = model_.get();
    const auto& profile = observe(app->profile).get();
    // This makes the body run again when the wallet revision moves; without that run the onChange
    // below would not be given the new value to compare.
    observe(model->walletRevision);
    const ScenePhase phase = environment().scenePhase;
    // Server and account together name the member: for account 42 the key is the base URL followed
    // by "|42", and with no profile it ends in "|0". A change of either gives a new key, which
    // restarts the task below and selects another stored pending entry.
    const std::string memberKey = app->client()->baseURL().absoluteString() + "|" +
                                  std::to_string(profile ? profile->account.varnuUID : 0);
    // The cards keep their own heights, one under the other from the top of the screen that holds
    // them: the lottery strip's list may grow to 220 points, and cards that took all the height
    // offered would give the strip the rest of it, drawing the strip far down the chat room with
    // the drop card pushed to the composer, or, in the floating window's short chat, would be
    // squeezed over one another.
    const bool signedIn = profile.has_value();
    // The cards are told whether a member is signed in because the poll does not start without
    // one: they would otherwise wait for a first answer before showing the lottery strip.
    Node cards = view<SecretaryPinnedCards>(model, defaults_, signedIn);
    cards.fixedSize(false, true);
    // The scene phase is part of the task's identity. Leaving the foreground changes the identity,
    // which cancels the running poll and starts a task that returns at once; coming back changes
    // it again and starts a fresh poll.
    cards.task(AnyEquatable(memberKey + "#" + std::string(rawValue(phase))), TaskPriority::userInitiated,
               [app, model, phase, signedIn, memberKey]() -> Task<void> {
                   if (phase != ScenePhase::active || !signedIn) co_return;
                   // The phase is left out of this key on purpose: a trip to the background must
                   // find the same pending entry again, while another member or server must not.
                   std::string key = std::string(pendingKeyPrefix) + memberKey;
                   // Building a service for each run costs little, since it holds nothing but the
                   // client pointer. The await lasts as long as the model's run, so cancelling
                   // this task is what stops it.
                   co_await model->run(std::make_shared<PortalSecretaryService>(app->client()), key);
               });
    // The change handler cannot await, so the profile refresh is spawned on the app model's
    // executor and outlives this drawing of the view.
    cards.onChange(model->walletRevision.get(), [app] { platform::spawn(app->executor(), app->refreshProfile(true)); });
    return cards;
}

// ---- pinned cards

Node SecretaryPinnedCards::body() {
    auto model = model_;
    // The poll brings the state at each answer, at a later server time, and the clock ticks every
    // second; the cards show neither time, only whether the drop's end has passed: they are made
    // again when what they show changes, not with every answer and every second.
    const auto& state = model->state.get();
    // The observed value is a copy of the snapshot with its server time set to zero. Two answers
    // that differ in nothing but a time of 1000 and 26000 both map to 0, compare equal and are
    // dropped by removeDuplicates; a changed count or title still gets through.
    observe(model->state.publisher()
                .map([](const std::optional<SecretarySnapshot>& held) {
                    // The snapshot is copied because the next line alters it; the model's own
                    // value must keep its real server time.
                    std::optional<SecretarySnapshot> shown = held;
                    if (shown) shown->serverTimeMs = 0;
                    return shown;
                })
                .removeDuplicates());
    // The closure below is attached to the model's own publisher. A strong pointer in it could
    // make the model keep itself alive, so it holds a weak one and locks it at each tick.
    std::weak_ptr<SecretaryActivityModel> followed = model;
    observe(model->nowMs.publisher()
                .map([followed](std::int64_t now) {
                    const auto held = followed.lock();
                    // The two branches have different types, so the result is a temporary
                    // optional, whose life the const reference extends to the end of the lambda. A
                    // model that is gone, a missing snapshot and a snapshot without a drop all end
                    // up as an empty optional.
                    const auto& drop = held && held->state.get() ? held->state.get()->cici : std::nullopt;
                    // The clock is reduced to one yes or no. With an end at 10000, the ticks 8000
                    // and 9000 both give false and cause no redraw; 10000 gives true and causes
                    // one, which lets the body ask activeDrop again.
                    return drop.has_value() && now >= drop->expiresAtMs;
                })
                .removeDuplicates());
    const bool dark = environment().colorScheme == ColorScheme::dark;
    auto selectedDrop = selectedDrop_.binding();
    auto selectedLife = selectedLife_.binding();
    auto collapsed = lifeCollapsed_.binding();
    std::vector<Node> children;
    if (state && state->life) {
        // The life is copied out of the snapshot because the button's closure outlives this body,
        // and the snapshot may be replaced before the press.
        const SecretaryLife life = *state->life;
        if (!lifeCollapsed_.get()) {
            Node entry = view<SecretaryLifeEntry>(
                life, [selectedLife, life] { selectedLife.set(life); }, [collapsed] { collapsed.set(true); });
            entry.frame(FrameLimits{.maxWidth = 300, .alignment = Alignment::trailing()});
            children.push_back(entry);
        } else {
            // One character to a line turns the label into a narrow upright tab for the screen
            // edge.
            Node tab = Text("小\n秘\n人\n生");
            tab.font(Font::subheadline().bold())
                .lineSpacing(4)
                .foregroundStyle(dark ? cyan : Color::black())
                .frame(36)
                .padding(EdgeSet::vertical(), 12)
                .background(edgeTabMaterial())
                .overlay(UnevenRoundedRectangle(edgeTabCorners(), RoundedCornerStyle::continuous)
                             .stroke(cyan.opacity(0.2), 1));
            Node button = Button(tab, [collapsed] { collapsed.set(false); });
            button.buttonStyle("plain")
                .accessibilityLabel("展开小秘人生卡片")
                .accessibilityIdentifier("secretary.lifeTab");
            children.push_back(button);
        }
    }
    // The lottery strip stands between the life card and the drop card. It comes with the cards,
    // once the secretary's first answer says whether a life card stands above it: drawn before,
    // the strip was pushed down by the life card's height as the answer came, and a press meant
    // for it opened the life card's sheet.
    children.push_back(view<LotteryChatHost>(defaults_, observe(model->heard).get() || !signedIn_));
    // A limit below 1 counts as no limit here. With a limit of 3 the card shows at 2 claims and
    // goes at 3; the member's results remain in the sheet if it is already open, as the sheet
    // hangs on the stack and not on the card.
    if (auto drop = model->activeDrop(); drop && (drop->claimLimit < 1 || drop->myClaimCount < drop->claimLimit)) {
        std::string status;
        if (drop->canClaim) {
            status = "本时段已领 " + std::to_string(drop->myClaimCount) + "/" + std::to_string(drop->claimLimit) +
                     " · 去领取";
        } else {
            // When claiming is refused the server's own reason is shown, and the fixed text stands
            // in only if none was sent.
            status = drop->disabledReason.value_or("本时段已领满");
        }
        Node icon = Image("sparkles");
        icon.font(Font::headline())
            .foregroundStyle(Color::yellow())
            .frame(28, 38)
            .background(Color::yellow().opacity(0.12), Shape::roundedRectangle(14, RoundedCornerStyle::continuous));
        Node column = VStack(HorizontalAlignment::leading, 5,
                             {Text("呲呲呲掉落")
                                  .font(Font::caption().weight(Font::Weight::semibold))
                                  .foregroundStyle(dark ? Color::yellow() : Color::black()),
                              Text("剩余 " + std::to_string(drop->remainingCount) + "/" +
                                   std::to_string(drop->totalCount) + " 份")
                                  .font(Font::subheadline().weight(Font::Weight::semibold))
                                  .foregroundStyle(AppTheme::ink())
                                  .lineLimit(1),
                              Text(status).font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1)});
        Node chevron = Image("chevron.right");
        chevron.font(Font::caption().weight(Font::Weight::semibold)).foregroundStyle(AppTheme::inkMuted());
        Node label = HStack(VerticalAlignment::center, 8, {icon, column, chevron});
        // The rectangular content shape makes the gaps between icon, text and chevron take presses
        // too.
        label.contentShape(Shape::rectangle());
        secretaryGlass(label);
        const SecretaryDrop shown = *drop;
        Node card = Button(label, [selectedDrop, shown] { selectedDrop.set(shown); });
        card.buttonStyle("plain").fixedSize().accessibilityIdentifier("secretary.dropCard");
        children.push_back(card);
    }
    Node stack = VStack(HorizontalAlignment::trailing, 8, std::move(children));
    // Without a snapshot there is no life card, and the stack then adds no vertical margin of its
    // own to the chat.
    stack.padding(EdgeSet::vertical(), state ? 8 : 0);
    stack.sheet(presenting(selectedDrop), [model, selectedDrop]() -> Node {
        auto drop = selectedDrop.get();
        // The flag and the item are read at separate moments, so the selection may have been
        // cleared by the time the content is built.
        if (!drop) return EmptyView();
        Node detail = view<SecretaryDropDetail>(model, *drop);
        // The round is the view's identity: a sheet for another round starts afresh instead of
        // taking over the state of the one before.
        detail.id(drop->roundId).presentationDetents({"large"});
        return detail;
    });
    // This sheet has its own optional and follows the same pattern as the drop's, with the life's
    // id as the identity.
    stack.sheet(presenting(selectedLife), [model, selectedLife]() -> Node {
        auto life = selectedLife.get();
        if (!life) return EmptyView();
        Node detail = view<SecretaryLifeDetail>(model, *life);
        detail.id(life->id()).presentationDetents({"large"});
        return detail;
    });
    return stack;
}

// ---- drop detail and feedback

SecretaryDrop SecretaryDropDetail::currentDrop(const SecretaryActivityModel& model, const SecretaryDrop& original) {
    // Candidates are tried from freshest to oldest, and each must belong to the round that was
    // tapped. If round A is open when the snapshot moves on to round B, A's figures come from
    // lastDrop if that still holds A, or else from the tapped copy; B's are not shown under A's
    // sheet.
    if (const auto& s = model.state.get(); s && s->cici && s->cici->roundId == original.roundId) return *s->cici;
    if (const auto& last = model.lastDrop.get(); last && last->roundId == original.roundId) return *last;
    return original;
}

// Builds the message and the resend button for both sheets and returns an empty list when there is
// neither. It reads the model without observing it, so a body that calls it must itself observe
// message, pending and submitting, as both do.
std::vector<Node> secretaryFeedback(const std::shared_ptr<SecretaryActivityModel>& model) {
    std::vector<Node> lines;
    if (!model->message.get().empty()) {
        lines.push_back(Text(model->message.get())
                            .font(Font::callout())
                            .foregroundStyle(AppTheme::ink())
                            .accessibilityIdentifier("secretary.message"));
    }
    if (model->pending.get()) {
        Node resend = Button("查询并确认操作结果", [model] {
            platform::spawn(model->executor(), [model]() -> Task<void> {
                // The pending operation is read when the task runs, not when the button was drawn.
                // If it was settled in between, nothing is sent; otherwise the same operation is
                // submitted again from a copy that lives across the await.
                if (auto op = model->pending.get()) co_await model->submit(*op);
            });
        });
        // Disabled during a submission, so that a second press does not send the operation again
        // while the first is under way.
        resend.disabled(model->submitting.get()).accessibilityIdentifier("secretary.resend");
        lines.push_back(resend);
    }
    return lines;
}

Node SecretaryDropDetail::body() {
    auto model = model_;
    observe(model->state);
    observe(model->lastDrop);
    // The sheet follows the clock directly, unlike the cards, and so is made again at each tick.
    observe(model->nowMs);
    observe(model->message);
    observe(model->submitting);
    observe(model->pending);
    const SecretaryDrop drop = currentDrop(*model, original_);
    const auto active = model->activeDrop();
    // Whether the round is live is asked of activeDrop and not of the drop found above, since that
    // one may be a kept copy of a round that has ended.
    const bool live = active && active->roundId == original_.roundId;
    std::vector<Node> column;
    column.push_back(Text(drop.title).font(Font::title2().bold()).foregroundStyle(AppTheme::ink()));
    // The counts are shown for a live round alone; after it the copy at hand could be out of date,
    // so the line just says the round is over.
    column.push_back(Text(live ? "剩余 " + std::to_string(drop.remainingCount) + "/" + std::to_string(drop.totalCount) +
                                     " 份 · 本时段已领 " + std::to_string(drop.myClaimCount) + "/" +
                                     std::to_string(drop.claimLimit)
                               : std::string("本轮已结束"))
                         .foregroundStyle(AppTheme::ink())
                         .accessibilityIdentifier("secretary.dropStatus"));
    column.push_back(
        Text(secretaryDropDeadlineText(drop.expiresAtMs)).font(Font::caption()).foregroundStyle(AppTheme::ink()));
    if (drop.disabledReason) column.push_back(Text(*drop.disabledReason).foregroundStyle(AppTheme::inkMuted()));
    std::vector<Node> buttons;
    for (const auto& choice : drop.buttons) {
        const bool claimed = choice.claimed == true;
        // A pending operation blocks new claims even when no submission is running: its outcome is
        // still unknown, and the resend button is the way to settle it first.
        const bool enabled = live && !claimed && drop.canClaim && !model->submitting.get() && !model->pending.get();
        const std::string id = choice.id;
        const SecretaryDrop original = original_;
        Node label = Text(claimed ? std::string("已领取") : choice.label);
        label.frame(FrameLimits{.maxWidth = infinity, .minHeight = 44});
        Node button = Button(label, [model, id, original] {
            platform::spawn(model->executor(), [model, id, original]() -> Task<void> {
                // The drop is looked up again at the press, so the claim is made with the model's
                // latest copy of the round and not with the one drawn. The button's id is enough
                // to name the choice.
                SecretaryDrop current = SecretaryDropDetail::currentDrop(*model, original);
                co_await model->claim(current, id);
            });
        });
        button.buttonStyle("borderedProminent")
            .disabled(!enabled)
            .id(id)
            .accessibilityIdentifier("secretary.claim." + id);
        buttons.push_back(button);
    }
    column.push_back(LazyVGrid({GridItem::adaptive(110)}, 12, std::move(buttons)));
    for (auto& line : secretaryFeedback(model)) column.push_back(line);
    column.push_back(Text("我的领取结果").font(Font::headline()).foregroundStyle(AppTheme::ink()));
    for (std::size_t i = 0; i < drop.myResults.size(); ++i) {
        // The index forms the id because two results may have the same text, and equal ids would
        // make the rows indistinguishable.
        column.push_back(Text(drop.myResults[i]).foregroundStyle(AppTheme::ink()).id("result." + std::to_string(i)));
    }
    column.push_back(Text("奖励以服务端实际结果为准，可在钱包流水查看。")
                         .font(Font::caption())
                         .foregroundStyle(AppTheme::inkMuted()));
    Node content = VStack(HorizontalAlignment::leading, 16, std::move(column));
    content.padding(20).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    auto dismiss = environment().dismiss;
    // The dismiss action is copied out of the environment at drawing time and may be empty, hence
    // the test before the call.
    Node done = Button("完成", [dismiss] {
        if (dismiss) dismiss();
    });
    done.accessibilityIdentifier("secretary.dropDone");
    Node scroll = ScrollView(content);
    done.attribute("toolbarPlacement", "confirmationAction");
    scroll.navigationTitle("呲呲呲掉落").toolbar({done}).background(AppTheme::pageBackground());
    // The title and the toolbar button set on the scroll view need a navigation container around
    // them to be displayed.
    return NavigationStack(scroll);
}

// ---- life card and portrait

Node SecretaryLifeEntry::body() {
    const bool dark = environment().colorScheme == ColorScheme::dark;
    Node portrait = view<SecretaryLifePortrait>(life_, false, 46.0, 56.0);
    portrait.frame(46, 56);
    portrait.clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous));
    Node texts = VStack(HorizontalAlignment::leading, 5,
                        {Text("小秘人生 · " + life_.age + " 岁")
                             .font(Font::caption().weight(Font::Weight::semibold))
                             .foregroundStyle(dark ? cyan : Color::black()),
                         Text(life_.title)
                             .font(Font::subheadline().weight(Font::Weight::semibold))
                             .foregroundStyle(AppTheme::ink())
                             .lineLimit(1),
                         Text(life_.myVote ? "本章已选择" : "查看人生档案")
                             .font(Font::caption2())
                             .foregroundStyle(AppTheme::inkMuted())});
    texts.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node label = HStack(VerticalAlignment::center, 16, {portrait, texts});
    label.contentShape(Shape::rectangle());
    Node open = Button(label, open_);
    open.buttonStyle("plain")
        .accessibilityLabel("打开小秘人生详情，" + life_.age + "岁，" + life_.title)
        .accessibilityIdentifier("secretary.lifeCard");
    Node chevron = Image("chevron.right");
    // The chevron is given a frame as high as the portrait, so the fold button is far easier to
    // hit than the small glyph.
    chevron.font(Font::caption().weight(Font::Weight::semibold))
        .foregroundStyle(AppTheme::inkMuted())
        .frame(32, 56)
        .contentShape(Shape::rectangle());
    Node fold = Button(chevron, collapse_);
    fold.buttonStyle("plain").accessibilityLabel("靠边折叠小秘人生卡片").accessibilityIdentifier("secretary.lifeFold");
    // Open and fold are neighbours in the row and not nested, so a press on the chevron folds the
    // card without also opening the sheet.
    Node row = HStack(VerticalAlignment::center, 0, {open, fold});
    secretaryGlass(row);
    return row;
}

// ---- life detail

SecretaryLife SecretaryLifeDetail::currentLife(const SecretaryActivityModel& model, const SecretaryLife& original) {
    // A life is replaced by the snapshot's copy only under the same id. When the snapshot has no
    // life or another one, the sheet goes on showing what was tapped; there is no intermediate
    // copy as there is for drops.
    if (const auto& s = model.state.get(); s && s->life && s->life->lifeId == original.lifeId) return *s->life;
    return original;
}

Node SecretaryLifeDetail::recentResultsSection(const SecretaryLife& life) {
    return block(
        14,
        {sectionHeading("上一时段 · 投票与结算",
                        life.previousSettlement ? life.previousSettlement->title : std::string("最近已公开结果")),
         Text(life.settlementText()).lineSpacing(6).textSelectionEnabled(true).foregroundStyle(AppTheme::ink())},
        "secretary.recent");
}

// Reads archive, chapters and loadingHistory without observing them; the body does that for the
// sections it calls. Until the archive arrives a placeholder stands for the summary, and the
// phases are left out.
Node SecretaryLifeDetail::archivePreviewSection(const SecretaryLife& life) {
    const auto& archive = model_->archive.get();
    const auto& chapters = model_->chapters.get();
    auto stat = [](const std::string& label, const std::string& value) {
        Node cell = VStack(HorizontalAlignment::leading, 6,
                           {Text(label).font(Font::caption()).foregroundStyle(AppTheme::inkMuted()),
                            Text(value).font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink())});
        cell.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        return cell;
    };
    // An ended life is tested first, so it reads as ended even if the member had voted in its last
    // chapter.
    const std::string current = life.status == "ended" ? "人生已落幕" : life.myVote ? "已作出选择" : "等待你的选择";
    std::vector<Node> children{sectionHeading("一路走来", "VPS 统一整理 · 已公开人生记录"),
                               HStack(VerticalAlignment::center, 20,
                                      {stat("人生阶段", life.ageStageLabel()),
                                       stat("公开记录", std::to_string(chapters.size()) + " 条"),
                                       stat("当前章节", current)}),
                               Text(archive ? archive->summary : std::string("正在读取 VPS 统一整理的人生档案…"))
                                   .lineSpacing(6)
                                   .textSelectionEnabled(true)
                                   .foregroundStyle(AppTheme::ink())};
    if (!chapters.empty()) {
        // Chapters are held newest first, so back() is the earliest and front() the latest: for C,
        // B, A the line runs from A to C. The check above is needed because both calls are
        // undefined on an empty list.
        children.push_back(Text("从「" + chapters.back().title + "」到「" + chapters.front().title + "」")
                               .font(Font::callout())
                               .foregroundStyle(AppTheme::inkMuted()));
    }
    if (archive) {
        for (const auto& phase : archive->phases) {
            Node row =
                VStack(HorizontalAlignment::leading, 6,
                       {Text(phase.title).font(Font::subheadline().bold()).foregroundStyle(cyan),
                        Text(phase.body).font(Font::callout()).foregroundStyle(AppTheme::inkMuted()).lineSpacing(4)});
            row.id(phase.title);
            children.push_back(row);
        }
    }
    if (model_->loadingHistory.get()) children.push_back(progressLine("正在整理完整阅历…"));
    return block(14, std::move(children), "secretary.archivePreview");
}

Node SecretaryLifeDetail::currentStorySection(const SecretaryLife& life) {
    auto model = model_;
    std::vector<Node> children{sectionHeading("当前故事线", life.title),
                               Text(life.body).lineSpacing(6).textSelectionEnabled(true).foregroundStyle(
                                   AppTheme::ink())};
    // The countdown belongs to an open vote; in any other status the deadline is not mentioned.
    if (life.status == "voting") {
        children.push_back(Text(secretaryDeadlineText(model->nowMs.get(), life.expiresAtMs))
                               .font(Font::caption())
                               .foregroundStyle(AppTheme::inkMuted()));
    }
    // The model decides whether this life can be voted on. On top of that, a running or unsettled
    // operation disables the options, the same rule as for claims.
    const bool enabled = model->canVote(life) && !model->submitting.get() && !model->pending.get();
    for (const auto& option : life.options) {
        // An absent vote equals no option id, so before voting no option is ticked.
        const bool mine = life.myVote == option.id;
        std::vector<Node> parts{Image(mine ? "checkmark.circle.fill" : "circle"),
                                Text(option.label).multilineTextAlignment(TextAlignment::leading), Spacer()};
        if (mine) parts.push_back(Text("我的选择").font(Font::caption()));
        Node label = HStack(std::move(parts));
        label.padding(12).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        const std::string id = option.id;
        const SecretaryLife original = original_;
        Node button = Button(label, [model, id, original] {
            platform::spawn(model->executor(), [model, id, original]() -> Task<void> {
                // As with a claim, the life is resolved at the press and the vote is made on the
                // model's current copy if it is still the same life.
                SecretaryLife current = SecretaryLifeDetail::currentLife(*model, original);
                co_await model->vote(current, id);
            });
        });
        button.buttonStyle("bordered").disabled(!enabled).id(id).accessibilityIdentifier("secretary.vote." + id);
        children.push_back(button);
    }
    if (life.disabledReason)
        children.push_back(Text(*life.disabledReason).font(Font::caption()).foregroundStyle(AppTheme::inkMuted()));
    children.push_back(Text(life.rewardRiskText).font(Font::caption()).foregroundStyle(AppTheme::inkMuted()));
    for (auto& line : secretaryFeedback(model)) children.push_back(line);
    children.push_back(Divider());
    children.push_back(
        Text(life.status == "ended" ? "人生结局" : "本章结果").font(Font::headline()).foregroundStyle(AppTheme::ink()));
    // The placeholder covers an absent result; a result that is present is shown as it came, even
    // if empty.
    children.push_back(Text(life.result.value_or("故事尚未结算，等待服务端公布结果。"))
                           .lineSpacing(5)
                           .textSelectionEnabled(true)
                           .foregroundStyle(AppTheme::ink()));
    return block(16, std::move(children), "secretary.currentStory");
}

Node SecretaryLifeDetail::attributesSection(const SecretaryLife& life) {
    std::vector<Node> cells;
    for (const auto& [key, value] : life.attributes) {  // std::map: ascending by the keys' bytes
        // An attribute without a known label is shown under its raw key, so one newly added by the
        // server still appears.
        auto labelIt = secretaryAttributeLabels().find(key);
        const std::string label = labelIt == secretaryAttributeLabels().end() ? key : labelIt->second;
        std::vector<Node> rows{
            HStack(VerticalAlignment::center, std::nullopt,
                   {Text(label).font(Font::subheadline()).foregroundStyle(AppTheme::ink()), Spacer(),
                    Text(value).font(Font::headline().monospacedDigit()).foregroundStyle(AppTheme::ink())})};
        // The bar is optional: a value from which no bar can be made keeps its text row alone. The
        // fraction is on a scale of 100 while the progress view takes 0 to 1, so 72 is drawn as
        // 0.72.
        if (auto bar = secretaryAttributeBar(value)) {
            Node progress = ProgressView(bar->fraction / 100);
            // The colour goes by the key and not the label, so rewording a label does not affect
            // it. Pressure and risk stand out in orange.
            progress.tint(key == "pressure" || key == "risk" ? Color::orange() : cyan);
            rows.push_back(progress);
            // A bar cannot show more than full, so the real number is written below it when it
            // exceeds 100, for example 130.
            if (bar->above100)
                rows.push_back(Text("超过 100 · 实际值 " + std::to_string(*bar->above100))
                                   .font(Font::caption2())
                                   .foregroundStyle(AppTheme::inkMuted()));
        }
        Node cell = VStack(HorizontalAlignment::leading, 8, std::move(rows));
        cell.id(key).accessibilityIdentifier("secretary.attribute." + key);
        cells.push_back(cell);
    }
    // The grid fits as many columns of at least 190 points as the width allows. With the 16 points
    // between them, two columns need 190 + 16 + 190 = 396 points; below that there is one.
    GridItem column = GridItem::adaptive(190);
    column.spacing = 16;
    return block(16,
                 {sectionHeading("此刻的她", "人物全部公开属性 · 数值以服务器为准"),
                  LazyVGrid({column}, 18, std::move(cells))},
                 "secretary.attributes");
}

Node SecretaryLifeDetail::timelineMarker() {
    Node dot = Circle();
    dot.fill(cyan).frame(9, 9);
    Node line = Rectangle();
    // The line has a fixed width of one point and an open height, so it fills what the row leaves
    // under the dot.
    line.fill(cyan.opacity(0.18)).frame(FrameLimits{.minWidth = 1, .maxWidth = 1, .maxHeight = infinity});
    Node marker = VStack(HorizontalAlignment::center, 0, {dot, line});
    marker.frame(FrameLimits{.minWidth = 12, .maxWidth = 12, .maxHeight = infinity});
    return marker;
}

Node SecretaryLifeDetail::chapterRow(const SecretaryChapter& chapter) {
    std::vector<Node> text{Text(chapter.title).font(Font::headline()).foregroundStyle(AppTheme::ink())};
    // A chapter without a body is a title alone, with no empty text adding space under it.
    if (!chapter.body.empty())
        text.push_back(Text(chapterDisplayBody(chapter.body))
                           .font(Font::callout())
                           .foregroundStyle(AppTheme::inkMuted())
                           .lineSpacing(4));
    Node column = VStack(HorizontalAlignment::leading, 8, std::move(text));
    // The column's bottom margin is part of the row, so the marker's line reaches the next dot.
    column.textSelectionEnabled(true)
        .padding(EdgeSet(Edge::bottom), 24)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node row = HStack(VerticalAlignment::top, 16, {timelineMarker(), column});
    // Fixing the vertical size to the ideal one bounds the marker, whose height is otherwise
    // unlimited: the line becomes as long as the text beside it, not as long as the space on
    // offer.
    row.fixedSize(false, true).id(chapter.id).accessibilityIdentifier("secretary.chapter." + chapter.id);
    return row;
}

Node SecretaryLifeDetail::chapterTimeline() {
    const auto& chapters = model_->chapters.get();
    std::vector<Node> rows;
    // The model's order is newest first, so the list is walked backwards to start at the earliest
    // chapter. The row spacing of 0 below matters too, as a gap would break the marker's line
    // between chapters.
    for (auto it = chapters.rbegin(); it != chapters.rend(); ++it) rows.push_back(chapterRow(*it));
    return LazyVStack(HorizontalAlignment::leading, 0, std::move(rows));
}

Node SecretaryLifeDetail::footprintsSection() {
    const auto& chapters = model_->chapters.get();
    std::vector<Node> children{sectionHeading("人生足迹", "从最初到现在 · 全部已公开记录")};
    if (model_->loadingHistory.get()) children.push_back(progressLine("正在读取阅历…"));
    // The empty notice waits until loading has ended, so it does not appear beside the progress
    // line. Chapters already held stay visible while more are being read.
    if (!model_->loadingHistory.get() && chapters.empty())
        children.push_back(Text("暂无公开记录").foregroundStyle(AppTheme::inkMuted()));
    children.push_back(chapterTimeline());
    return block(18, std::move(children), "secretary.footprints");
}

Node SecretaryLifeDetail::body() {
    auto model = model_;
    // These calls subscribe for the whole sheet. The section methods read the same values with
    // plain get(), so a model value newly used in a section must be observed here as well, or the
    // section will not follow it.
    observe(model->state);
    observe(model->nowMs);
    observe(model->archive);
    observe(model->chapters);
    observe(model->loadingHistory);
    observe(model->message);
    observe(model->submitting);
    observe(model->pending);
    const SecretaryLife life = currentLife(*model, original_);
    const std::string section = section_.get();

    // The portrait's 300 points match the hero's fixed height, and its 180 leave the rest of the
    // width to the gradient fill beside it.
    Node portrait = view<SecretaryLifePortrait>(life, true, 180.0, 300.0);
    portrait.frame(180, 300);
    Node backdrop = HStack(VerticalAlignment::center, 0,
                           {Fill(LinearGradient::colors({Color::black(), Color::srgb(0.07, 0.13, 0.18)},
                                                        UnitPoint::leading(), UnitPoint::trailing())),
                            portrait});
    Node caption = VStack(
        HorizontalAlignment::leading, 12,
        {Text("THE LIFE OF TOVANA")
             .font(Font::caption().weight(Font::Weight::medium))
             .tracking(3)
             .foregroundStyle(cyan),
         Text("小秘，" + life.age + " 岁")
             .font(Font::system(28, Font::Weight::bold, Font::Design::serif))
             .foregroundStyle(Color::white()),
         Text(life.ageStageLabel() + " · " + life.moodLine()).font(Font::subheadline()).foregroundStyle(Color::white()),
         Text("正在经历 · " + life.title).font(Font::headline()).foregroundStyle(Color::white().opacity(0.85)),
         Text("AI 生成形象 · 随年龄阶段变化 · 氛围随公开状态变化")
             .font(Font::caption2())
             .foregroundStyle(Color::white().opacity(0.6))});
    caption.padding(24).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    // Layers run from back to front. The darkening gradient must lie between backdrop and caption:
    // it dims the portrait towards the bottom, where the white text stands, without dimming the
    // text.
    Node hero = ZStack(Alignment::bottomLeading(),
                       {backdrop,
                        Fill(LinearGradient::colors({Color::clear(), Color::black().opacity(0.75)}, UnitPoint::top(),
                                                    UnitPoint::bottom())),
                        caption});
    hero.frame(FrameLimits{.maxWidth = infinity, .minHeight = 300, .maxHeight = 300})
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("secretary.hero");

    auto dismiss = environment().dismiss;
    Node done = Button("完成", [dismiss] {
        if (dismiss) dismiss();
    });
    done.accessibilityIdentifier("secretary.lifeDone");
    Node header = HStack(
        {Text("小秘 · 人生档案").font(Font::headline()).foregroundStyle(AppTheme::ink()), Spacer(), done});

    std::vector<Node> options;
    // The name serves as both label and tag, so the picker stores exactly this text in section_.
    // The comparisons below use the same literals, and a renamed section must be changed in both
    // places.
    for (const char* name : {"人生概览", "当前故事", "人物属性", "人生足迹"}) options.push_back(Text(name).tag(name));
    Node picker = Picker("档案栏目", section_.binding(), std::move(options));
    picker.pickerStyle("menu").accessibilityIdentifier("secretary.sectionPicker");

    std::vector<Node> column{hero, header, picker};
    if (section == "当前故事") {
        column.push_back(currentStorySection(life));
    } else if (section == "人物属性") {
        column.push_back(attributesSection(life));
    } else if (section == "人生足迹") {
        column.push_back(footprintsSection());
    } else {
        // The overview, and any value that matches no other branch, shows the two sections found
        // nowhere else, followed by the three that can also be picked singly.
        column.push_back(recentResultsSection(life));
        column.push_back(archivePreviewSection(life));
        column.push_back(currentStorySection(life));
        column.push_back(attributesSection(life));
        column.push_back(footprintsSection());
    }
    Node content = VStack(HorizontalAlignment::leading, 24, std::move(column));
    // At most 1050 points wide, centred in a wider window.
    content.padding(16)
        .frame(FrameLimits{.maxWidth = 1050})
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::top()});
    Node scroll = ScrollView(content);
    // The screen draws its own header (the title row with 完成).
    scroll.background(AppTheme::pageBackground()).navigationBarHidden();
    // The history is loaded again when the life or its history revision changes. A snapshot that
    // alters only the vote keeps the identity and starts no new load; an absent revision counts as
    // empty text, so its later arrival does start one.
    scroll.task(AnyEquatable(life.lifeId + life.historyRevision.value_or("")), TaskPriority::userInitiated,
                [model, life]() -> Task<void> { co_await model->loadHistory(life); });
    return NavigationStack(scroll);
}

}  // namespace varnu
