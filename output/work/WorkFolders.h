#pragma once
// Work folders and project file checks that start-up, the project controller and the
// project manager use: the audio buffer settings, the work folders recorded in the
// settings and the project files of a folder; the check that every sound file of a
// project opens comes from the shell's common helpers. No state of their own; UI thread
// (they may show messages).

#include "shell/common/ProjectSoundFiles.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reads the numbers "Channel", "BufferNum" and "BufferSize" of "Settings" (user, then
// machine) over the caller's values. True when the settings key exists in a hive.
bool ReadAudioBufferSettings(uint32_t& channel, uint32_t& bufferNum, uint32_t& bufferSize);

// Reads "WorkDirectory" (user), "DefaultProjectName" and "SoundDirectory" (user, then
// machine) of "Settings". A stored work directory gives true at once. Otherwise the
// defaults of the work directory, the mastering temporary folder and the WAVE output
// folder are recorded where missing and the work directory is created; a failure shows
// its message (error icon) and gives false.
bool GetWorkFolderSettings(std::string& workDir, std::string& projectName, std::string& soundDir);

// "WorkDirectory" of "Settings" (user) with exactly one trailing '/', and S_OK. When no
// value is stored, text = the preferences' default and the result is E_FAIL.
[[nodiscard]] int32_t GetWorkDirectory(std::string& text);

// True when the name holds \ / : * ? " < > |.
[[nodiscard]] bool ContainsInvalidFileNameChar(std::string_view name) noexcept;

// count / countPerSecond seconds as "hh:mm:ss", or "mm:ss" under one hour (divisions
// truncate toward zero). A count per second of 0 or less gives "00:00". Returns text.
std::string& FormatPlayTime(std::string& text, int32_t count, int32_t countPerSecond);

// Empties paths, then adds the full path of every entry of the folder whose name ends
// in ".smp" (any case) and that is not a folder, in name order; returns the count.
int EnumProjectFiles(std::string_view folder, std::vector<std::string>& paths);

