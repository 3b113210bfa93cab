#pragma once
// Texts of the editing step's controller by id, and the one way it fills their
// placeholders: each "%s", "%d" or "%02d" (any flags and width) takes the next
// argument as it stands, so a text typed by the user never becomes a format.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kTextChannelsStereo = 61;
inline constexpr uint32_t kTextChannelsSurround = 62;
inline constexpr uint32_t kTextNoiseReductionOn = 6005;
inline constexpr uint32_t kTextNormalizeOn = 6006;
inline constexpr uint32_t kTextFadeInOnly = 6007;
inline constexpr uint32_t kTextFadeOutOnly = 6008;
inline constexpr uint32_t kTextFadeBoth = 6009;
inline constexpr uint32_t kTextNoiseReductionOff = 6010;
inline constexpr uint32_t kTextNormalizeOff = 6011;
inline constexpr uint32_t kTextFadeNone = 6012;
inline constexpr uint32_t kTextEffectSummaryPcm = 6022;
inline constexpr uint32_t kTextTrackInfo = 6023;
inline constexpr uint32_t kTextRealtimeActive = 6025;
inline constexpr uint32_t kTextRealtimeBypassed = 6026;
inline constexpr uint32_t kTextRealtimeNone = 6027;
inline constexpr uint32_t kTextEffectSummaryDsd = 6032;
inline constexpr uint32_t kTextNoTitle = 13003;
inline constexpr uint32_t kTextNoArtist = 13106;
inline constexpr uint32_t kTextChainCaption = 15504;
inline constexpr uint32_t kTextTrack = 13004;
inline constexpr uint32_t kTextCandidateRow = 6035;
inline constexpr uint32_t kTextNoCandidateRow = 6036;
inline constexpr uint32_t kTextCancelChoices = 6038;
inline constexpr uint32_t kTextConfirmChoices = 6039;
inline constexpr uint32_t kTextTrackRow = 6040;
inline constexpr uint32_t kTextEffectColumn = 7005;
inline constexpr uint32_t kTextStateColumn = 7006;
inline constexpr uint32_t kTextEffectOff = 7007;
inline constexpr uint32_t kTextEffectOn = 7008;
inline constexpr uint32_t kTextDetectProgress = 6003;
inline constexpr uint32_t kTextLookupProgress = 6002;
inline constexpr uint32_t kTextApplicationTitle = 57344;
inline constexpr uint32_t kTextDeleteConfirm = 6050;
inline constexpr uint32_t kTextLookupWindow = 6051;

// Fills the placeholders of `pattern` in order; "%%" is a percent sign; a placeholder
// without an argument stays empty.
[[nodiscard]] std::string FillText(const std::string& pattern, const std::vector<std::string>& args);
// The same with the catalogue's text of the id.
[[nodiscard]] std::string FillTextId(uint32_t id, const std::vector<std::string>& args);
// "%02d" of a number.
[[nodiscard]] std::string TwoDigits(int value);
