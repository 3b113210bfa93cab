// The ID3 tag reader of DSF files: every text, the pictures and the date of a tag
// at the file's start (the reader finds a DSF's tag through its header as well).
#include "dsd-engine/tags/CId3parser.h"
#include "tools/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = qvldfuzz::WriteInput("input.dsf", data, size);
    CId3parser parser;
    if (FAILED(parser.Open(path.c_str(), 1)))
        return 0;
    for (const long code : {kFrameTrack, kFrameIsrc, kFrameTitle, kFrameGenre, kFrameCopyright, kFrameAlbum,
                            kFrameArtist, kFrameComposer, kFrameArtistUrl}) {
        CId3parser::TextList texts;
        (void)parser.GetText(code, &texts);
    }
    CId3parser::PictureList pictures;
    (void)parser.GetPictures(kFramePicture, &pictures);
    double date = 0;
    (void)parser.GetDate(kFrameDate, &date);
    (void)parser.Close();
    return 0;
}
