// The system's intent identifiers: the names under which a notification
// category lists the intents it offers. Each constant holds its intent's
// class name, as the system's constants do, so an identifier read back from
// the system compares equal to the constant.
//
// Threads: constants; any thread.
#pragma once

namespace platform {

inline constexpr const char* INStartCallIntentIdentifier = "INStartCallIntent";
inline constexpr const char* INSearchCallHistoryIntentIdentifier = "INSearchCallHistoryIntent";
inline constexpr const char* INSetAudioSourceInCarIntentIdentifier = "INSetAudioSourceInCarIntent";
inline constexpr const char* INSetClimateSettingsInCarIntentIdentifier =
    "INSetClimateSettingsInCarIntent";
inline constexpr const char* INSetDefrosterSettingsInCarIntentIdentifier =
    "INSetDefrosterSettingsInCarIntent";
inline constexpr const char* INSetSeatSettingsInCarIntentIdentifier =
    "INSetSeatSettingsInCarIntent";
inline constexpr const char* INSetProfileInCarIntentIdentifier = "INSetProfileInCarIntent";
inline constexpr const char* INSaveProfileInCarIntentIdentifier = "INSaveProfileInCarIntent";
inline constexpr const char* INStartWorkoutIntentIdentifier = "INStartWorkoutIntent";
inline constexpr const char* INPauseWorkoutIntentIdentifier = "INPauseWorkoutIntent";
inline constexpr const char* INEndWorkoutIntentIdentifier = "INEndWorkoutIntent";
inline constexpr const char* INCancelWorkoutIntentIdentifier = "INCancelWorkoutIntent";
inline constexpr const char* INResumeWorkoutIntentIdentifier = "INResumeWorkoutIntent";
inline constexpr const char* INSetRadioStationIntentIdentifier = "INSetRadioStationIntent";
inline constexpr const char* INSendMessageIntentIdentifier = "INSendMessageIntent";
inline constexpr const char* INSearchForMessagesIntentIdentifier = "INSearchForMessagesIntent";
inline constexpr const char* INSetMessageAttributeIntentIdentifier = "INSetMessageAttributeIntent";
inline constexpr const char* INSendPaymentIntentIdentifier = "INSendPaymentIntent";
inline constexpr const char* INRequestPaymentIntentIdentifier = "INRequestPaymentIntent";
inline constexpr const char* INSearchForPhotosIntentIdentifier = "INSearchForPhotosIntent";
inline constexpr const char* INStartPhotoPlaybackIntentIdentifier = "INStartPhotoPlaybackIntent";
inline constexpr const char* INListRideOptionsIntentIdentifier = "INListRideOptionsIntent";
inline constexpr const char* INRequestRideIntentIdentifier = "INRequestRideIntent";
inline constexpr const char* INGetRideStatusIntentIdentifier = "INGetRideStatusIntent";

}  // namespace platform
