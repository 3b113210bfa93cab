#pragma once
// Appends one play-list track per imported file, after the list's last track, with the
// file's title, artist and genre.

#include "model/play/CBWMtPlayListVisitor.h"

class CBwSpSoundFileArray;

class CLDReadPlayListFileList final : public CBWMtPlayListVisitor {
public:
    // Not owned.
    explicit CLDReadPlayListFileList(const CBwSpSoundFileArray& files) : m_files(files) {}
    void VisitPlayList(CBwPlayList& playList) override;

private:
    const CBwSpSoundFileArray& m_files;
};
