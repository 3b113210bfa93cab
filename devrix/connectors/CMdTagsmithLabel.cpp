// The song's side of a label export, apart from the library's header (whose two
// exports share their names with the back end's own).

#include "devrix/CMdSongInfo.h"
#include "devrix/connectors/CMdTagsmithExporter.h"

CMdTagsmithExporter::Label CMdTagsmithExporter::LabelOf(CMdSongInfo& song)
{
    Label label{song.GetAlbumName(), song.GetAlbumArtist(), song.GetAlbumGenre(), {}};
    const int32_t count = song.GetTrackCount();
    for (int32_t i = 0; i < count; ++i)
        label.tracks.push_back({song.GetTrackTitle(i), song.GetTrackArtist(i), song.GetTrackGenre(i),
                                song.GetTrackSeconds(i)});
    return label;
}

HRESULT CMdTagsmithExporter::Export(CMdSongInfo& song)
{
    try {
        return Export(LabelOf(song));
    } catch (...) {
        return E_UNEXPECTED;
    }
}
