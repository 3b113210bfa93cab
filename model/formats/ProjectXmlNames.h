#pragma once
// The element and attribute names of the project and song XML that both the readers and
// the writers spell: one text for each, so that a file written is a file read. Element
// names are matched without regard to case when read (XmlIsElement), attribute names as
// they stand; both are written as they stand here.

inline constexpr char kQVLDProject[] = "QVLDProject";
inline constexpr char kChannelnum[] = "channelnum";
inline constexpr char kSamplingrate[] = "samplingrate";
inline constexpr char kBitspersample[] = "bitspersample";
inline constexpr char kMasterVol[] = "MasterVol";
inline constexpr char kEffectchain[] = "effectchain";
inline constexpr char kEdittrack[] = "edittrack";
inline constexpr char kOutputtrack[] = "outputtrack";
inline constexpr char kSoundsegmentgroup[] = "soundsegmentgroup";
inline constexpr char kSoundsegment[] = "soundsegment";
inline constexpr char kSoundfile[] = "soundfile";
inline constexpr char kTrackboundary[] = "trackboundary";
inline constexpr char kMstart[] = "mstart";
inline constexpr char kReferencefile[] = "referencefile";
inline constexpr char kPeakfile[] = "peakfile";
inline constexpr char kInputpinstatus[] = "inputpinstatus";
inline constexpr char kInputpinorder[] = "inputpinorder";
inline constexpr char kOutputpinstatus[] = "outputpinstatus";
inline constexpr char kOutputpinorder[] = "outputpinorder";
inline constexpr char kDxname[] = "dxname";
inline constexpr char kSettingfile[] = "settingfile";
inline constexpr char kInputpinspkarrange[] = "inputpinspkarrange";
inline constexpr char kOutputpinspkarrange[] = "outputpinspkarrange";
