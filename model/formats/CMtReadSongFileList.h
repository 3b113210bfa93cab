#pragma once
// Places imported files in the song after whatever it holds: one edit track with one
// segment per file, one after the other, and one output track per file. A file in the
// project's sound folder is named by its bare name, any other by its full path; the
// sound files are attached without being opened.

#include <string>
#include <string_view>

#include "model/nodes/CMtSoundVisitor.h"

class CBWSoundDirectory;
class CBwSpSoundFile;
class CBwSpSoundFileArray;
class CLDProject;
class CMtManager;

class CMtReadSongFileList final : public CMtSoundVisitor {
public:
    static constexpr size_t kMaxText = 518;

    // None of the pointers is owned; directory and project may be null.
    CMtReadSongFileList(const CBwSpSoundFileArray& files, CBWSoundDirectory* directory, CLDProject* project,
                        std::string_view chainPreset, std::string_view hostVendor, std::string_view hostName,
                        int hostVersion);

    void VisitSong(CMtSong* song) override;
    void VisitEditTrack(CMtEditTrack* track) override;
    void VisitSoundSegment(CMtSoundSegment* segment) override;

private:
    const CBwSpSoundFileArray& m_files;
    CBWSoundDirectory* m_directory;
    std::string m_directoryPath;
    CLDProject* m_project;
    CMtManager* m_manager;
    std::string m_chainPreset;
    std::string m_hostVendor;
    std::string m_hostName;
    int m_hostVersion;
    double m_songEnd = 0.0;
    double m_start = 0.0;
    double m_end = 0.0;
    CBwSpSoundFile* m_file = nullptr;
};
