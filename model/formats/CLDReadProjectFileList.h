#pragma once
// Turns the sound pool's imported files into the project: a PCM project takes the
// first file's bits and rate, then the play list and the song get one track per file
// (CLDReadPlayListFileList, CMtReadSongFileList).
//
// Usage, once the pool's work has finished: CLDReadProjectFileList builder(files, ...);
// builder.Visit(&project). UI thread.

#include <string>
#include <string_view>

#include "model/project/CLDProjectVisitor.h"

class CBwSpSoundFileArray;

class CLDReadProjectFileList final : public CLDProjectVisitor {
public:
    static constexpr size_t kMaxText = 518;

    // `files` (the pool's file array) is not owned. The chain preset (the setting
    // "SpecialChainPreset") and the host identity are kept for the song builder.
    CLDReadProjectFileList(const CBwSpSoundFileArray& files, std::string_view chainPreset, std::string_view hostVendor,
                           std::string_view hostName, int hostVersion);

    // Lets the project accept the builder; always true.
    bool Visit(CLDProject* project);
    void VisitProject(CLDProject* project) override;

private:
    const CBwSpSoundFileArray& m_files;
    std::string m_chainPreset;
    std::string m_hostVendor;
    std::string m_hostName;
    int m_hostVersion;
};
