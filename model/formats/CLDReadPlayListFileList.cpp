/*
 * Lays the imported files one after another on the play list's time line, in array order, starting
 * one past the last track's end, or at 0 when the list is empty.
 */
#include "model/formats/CLDReadPlayListFileList.h"

#include "model/formats/CBwSpSoundFileArray.h"
#include "model/play/CBwPlayList.h"

void CLDReadPlayListFileList::VisitPlayList(CBwPlayList& playList)
{
    int count = 0;
    (void)playList.GetItemCount(count);
    double position = 0.0;
    if (count > 0 && SUCCEEDED(playList.GetItemEnd(position, count - 1)))
        position += 1.0;
    for (int i = 0; i < m_files.GetSize(); ++i) {
        CBwSpSoundFile* file = m_files.GetAt(i);
        if (file == nullptr)
            continue;
        file->SetDataType(CBwSpSoundFile::kDataDestination);
        const double end = position + SoundFileFrames(*file);
        (void)playList.GetItemCount(count);
        // The count was read before the add, so it is the index the new track gets.
        if (SUCCEEDED(playList.AddSection(position, end))) {
            (void)playList.SetSectionName(count, file->GetTitle());
            (void)playList.SetSectionArtist(count, file->GetArtist());
            (void)playList.SetSectionGenre(count, file->GetGenre());
        }
        position = end + 1.0;
    }
}
