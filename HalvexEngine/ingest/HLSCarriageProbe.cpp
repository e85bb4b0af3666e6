/*
 * Finds a stream's carriage in two stages that the caller joins. probe() fetches the playlist, and
 * one variant behind a master, and lets judge() settle the matter or name a first segment. For a
 * named segment, readSegmentHead() or its non-failing wrapper segmentHeadVerdict() streams the
 * head through readHead(), which asks checkpoint() at growing lengths until there is an answer.
 * Playlist fetches and head reads both run under the transfer limit, and calls share no state
 * except the default session.
 */
#include "HalvexEngine/ingest/HLSCarriageProbe.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/SegmentHeadKind.h"
#include "HalvexEngine/ingest/private/IngestTransfer.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Network/TransferLimit.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"

namespace halvex {

using Verdict = HLSCarriageProbe::Verdict;
using Evidence = HLSCarriageProbe::PlaylistEvidence;

namespace {

// The variant with the highest bandwidth, the first listed among equals.
const HLSVariant& bestVariant(const HLSMasterPlaylist& master) {
    // front() needs a non-empty list, which probe() checks before calling.
    const HLSVariant* best = &master.variants.front();
    for (const auto& variant : master.variants) {
        // The strict comparison keeps the earlier of two equals: bandwidths 3, 5, 5 pick the
        // second entry.
        if (variant.bandwidth > best->bandwidth) best = &variant;
    }
    return *best;
}

// The order of the tests decides the mixed cases. An initialization section wins over declared
// HEVC codecs, and declared codecs win over a first segment with ordinary encryption, because no
// segment byte has to be read for that answer. Without the declaration an encrypted head would be
// unreadable, so the result stays open.
Evidence judge(const HLSMediaPlaylist& media, const platform::URL& base, bool declaredHEVCFamily) {
    if (media.hasMap) return Evidence::settled(Verdict::otherCarriage);
    if (media.segments.empty()) return Evidence::settled(Verdict::inconclusive);
    if (declaredHEVCFamily && !media.hasUnsupportedEncryption) return Evidence::settled(Verdict::hevcInMPEGTS);
    if (media.hasUnsupportedEncryption || media.segments.front().crypt) return Evidence::settled(Verdict::inconclusive);
    auto first = ingest::resolve(media.segments.front().uri, base);
    if (!first) return Evidence::settled(Verdict::inconclusive);
    return Evidence::needsSegmentHead(*first);
}

// One look at the head read so far; nothing while it cannot decide yet.
std::optional<Verdict> checkpoint(const std::vector<std::uint8_t>& head) {
    // The head is scanned again from byte 0 at each checkpoint, so no parse state is carried
    // between calls.
    if (classifySegmentHead(head) != SegmentHeadKind::mpegTransportStream) return Verdict::otherCarriage;
    bool sawOther = false;
    // The unsigned subtraction can't wrap, since offset advances only past a packet that fitted
    // whole. A tail shorter than a packet is left out: at the 131,072-byte limit, 697 packets of
    // 188 bytes leave 36 bytes unread here.
    for (std::size_t offset = 0; head.size() - offset >= MPEGTransportStreamCodecProbe::packetSize;
         offset += MPEGTransportStreamCodecProbe::packetSize) {
        // 0x47 is the transport-stream sync byte; a packet boundary without it means the data
        // isn't a run of aligned packets.
        if (head[offset] != 0x47) return Verdict::otherCarriage;
        const auto verdict = MPEGTransportStreamCodecProbe::packetVerdict(head, offset);
        if (verdict == Verdict::hevcInMPEGTS) return verdict;
        // This is remembered rather than returned, because a later packet in the same head may
        // still list HEVC, and HEVC wins.
        if (verdict == Verdict::otherCarriage) sawOther = true;
    }
    if (sawOther) return Verdict::otherCarriage;
    // At the limit an answer must be given: readHead() has no further checkpoint to move to, and
    // its inner loop relies on this to end.
    if (head.size() >= HLSCarriageProbe::headLimitBytes) return MPEGTransportStreamCodecProbe::verdict(head);
    return std::nullopt;
}

// The clock of the transfer limit: the system's when none is given.
platform::Clock& limitClock(platform::Clock* clock) { return clock ? *clock : platform::systemClock(); }

// The head read of readSegmentHead(), without its time limit.
platform::Task<Verdict> readHead(platform::URLSession& used, platform::URL segmentURL, HTTPHeaderMap httpHeaders,
                                 platform::URL credentialOrigin) {
    constexpr std::size_t headCheckpointBytes = HLSCarriageProbe::headCheckpointBytes;
    constexpr std::size_t headLimitBytes = HLSCarriageProbe::headLimitBytes;
    auto request = ingest::makeRequest(segmentURL, httpHeaders, credentialOrigin);
    // Both ends of a byte range are inclusive, so this asks for exactly 131,072 bytes.
    request.setValue("bytes=0-131071", "Range");
    auto stream = co_await used.bytes(request);
    const int status = stream->response().statusCode();
    // A server may ignore the range and answer 200 with the whole segment; the room computed below
    // then keeps the read bounded.
    if (status != 200 && status != 206) {
        stream->cancel();
        throw HLSIngestError::playlistUnreachable(status);
    }
    std::vector<std::uint8_t> head;
    head.reserve(headCheckpointBytes);
    std::size_t nextCheckpoint = headCheckpointBytes;
    std::optional<Verdict> answer;
    // Bytes beyond the checkpoint wait for the next one: a checkpoint looks at exactly its length.
    std::vector<std::uint8_t> carried;
    bool ended = false;
    while (!answer && !ended) {
        while (!answer && carried.size() >= nextCheckpoint - head.size()) {
            const std::size_t take = nextCheckpoint - head.size();
            head.insert(head.end(), carried.begin(), carried.begin() + static_cast<std::ptrdiff_t>(take));
            carried.erase(carried.begin(), carried.begin() + static_cast<std::ptrdiff_t>(take));
            answer = checkpoint(head);
            // Checkpoints fall at 6016, 12032 and so on up to 126336; the 22nd would be 132352 and
            // is clipped to 131072.
            if (!answer) nextCheckpoint = std::min(head.size() + headCheckpointBytes, headLimitBytes);
        }
        if (answer) break;
        std::optional<platform::Data> piece;
        try {
            piece = co_await stream->next();
        } catch (...) {
            // Stops the transfer before the error leaves, whatever its type.
            stream->cancel();
            throw;
        }
        if (!piece) {
            ended = true;
            break;
        }
        // head and carried together stay within the limit, so this can't wrap. With 6016 bytes in
        // head and 1000 carried, room is 124056, and the rest of a larger piece is dropped.
        const std::size_t room = headLimitBytes - head.size() - carried.size();
        carried.insert(carried.end(), piece->begin(),
                       piece->begin() + static_cast<std::ptrdiff_t>(std::min(room, piece->size())));
    }
    stream->cancel();
    if (answer) co_return *answer;
    // The body ended between checkpoints, so the leftover is judged too. For a 10,000-byte body,
    // 6016 bytes were looked at without an answer and the last 3984 join them here.
    head.insert(head.end(), carried.begin(), carried.end());
    if (head.empty()) throw HLSIngestError::unsupportedSegmentFormat();
    co_return MPEGTransportStreamCodecProbe::verdict(head);
}

}  // namespace

const std::shared_ptr<platform::URLSession>& HLSCarriageProbe::sharedSession() {
    static const std::shared_ptr<platform::URLSession> session = ingest::makeSession(10, 0, false);
    return session;
}

platform::Task<HLSFetchedPlaylist> HLSCarriageProbe::fetchPlaylist(platform::URL url, HTTPHeaderMap httpHeaders,
                                                                   platform::URL credentialOrigin,
                                                                   std::shared_ptr<platform::URLSession> session,
                                                                   platform::Clock* clock) {
    // The reference stays valid across the await because the session parameter is held by this
    // coroutine; the lambda's captures by reference rest on the same fact.
    auto& used = session ? *session : *sharedSession();
    co_return co_await platform::withinTransferLimit<HLSFetchedPlaylist>(limitClock(clock), transferLimit, url, [&] {
        return ingest::fetchBoundedPlaylist(used, url, httpHeaders, credentialOrigin);
    });
}

platform::Task<Evidence> HLSCarriageProbe::probe(platform::URL playlistURL, HTTPHeaderMap httpHeaders,
                                                 bool declaredHEVCFamily, std::shared_ptr<platform::URLSession> session,
                                                 platform::Clock* clock) {
    // playlistURL is passed as the credential origin here and for the variant below, so a variant
    // on another origin doesn't become entitled to the load's headers.
    auto first = co_await fetchPlaylist(playlistURL, httpHeaders, playlistURL, session, clock);
    if (const auto* media = first.playlist.media()) co_return judge(*media, first.baseURL, declaredHEVCFamily);
    const auto& master = *first.playlist.master();
    if (master.variants.empty()) co_return Evidence::settled(Verdict::inconclusive);
    // Resolved against the URL that answered, so a relative variant URI follows a redirect of the
    // master.
    auto variantURL = ingest::resolve(bestVariant(master).uri, first.baseURL);
    if (!variantURL) co_return Evidence::settled(Verdict::inconclusive);
    auto second = co_await fetchPlaylist(*variantURL, httpHeaders, playlistURL, session, clock);
    const auto* media = second.playlist.media();
    if (!media) co_return Evidence::settled(Verdict::inconclusive);
    co_return judge(*media, second.baseURL, declaredHEVCFamily);
}

platform::Task<Verdict> HLSCarriageProbe::readSegmentHead(platform::URL segmentURL, HTTPHeaderMap httpHeaders,
                                                          platform::URL credentialOrigin,
                                                          std::shared_ptr<platform::URLSession> session,
                                                          platform::Clock* clock) {
    auto& used = session ? *session : *sharedSession();
    // The limit spans the request and all reads of the head together, not each piece.
    co_return co_await platform::withinTransferLimit<Verdict>(limitClock(clock), transferLimit, segmentURL, [&] {
        return readHead(used, segmentURL, httpHeaders, credentialOrigin);
    });
}

platform::Task<Verdict> HLSCarriageProbe::segmentHeadVerdict(platform::URL segmentURL, HTTPHeaderMap httpHeaders,
                                                             platform::URL credentialOrigin,
                                                             std::shared_ptr<platform::URLSession> session,
                                                             platform::Clock* clock) {
    std::string failure;
    try {
        // Filling in the session inside the try lets a failure to make it count as inconclusive
        // too.
        auto used = session ? session : sharedSession();
        co_return co_await readSegmentHead(segmentURL, httpHeaders, credentialOrigin, used, clock);
    } catch (const HLSIngestError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    EngineLog::emit("[HLSCarriageProbe] carriage probe inconclusive: " + failure);
    co_return Verdict::inconclusive;
}

}  // namespace halvex
