#pragma once
// Declarations of the portal's records and enumerations, for headers that only name them (a
// Task<T> result, a parameter, a pointer): such a header includes this one, and the file that
// reads a record's fields includes the record's own header.
namespace varnu {

enum class PortalDiceKind;
enum class PortalGameKind;

struct EmbySilverDropClaimRequest;
struct EmbySilverDropClaimResult;
struct PortalDiceAutoBet;
struct PortalDiceBet;
struct PortalDiceBetOutcome;
struct PortalDiceOverview;
struct PortalGameSnapshot;
struct PortalHorseSnapshot;
struct PortalLeaderboardSnapshot;
struct PortalLuckySnapshot;
struct PortalMutationResult;
struct PortalProfile;
struct PortalTransferPreview;
struct SiteCookieCloudCopy;
struct TelegramChallenge;
struct TelegramStatus;
struct WalletLedgerFilter;
struct WalletLedgerPage;

}  // namespace varnu
