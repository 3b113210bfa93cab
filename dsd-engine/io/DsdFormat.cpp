#include "dsd-engine/io/DsdFormat.h"

#include "dsd-engine/io/CRiffRead.h"
#include "dsd-engine/io/DsdiffFormat.h"
#include "dsd-engine/io/DsfFormat.h"

#include <cstring>

EDsdOpenError ReadDsdFileLayout(CRiffRead& file, SDsdFileLayout& layout)
{
    layout = SDsdFileLayout{};
    char magic[4] = {};
    if (file.Seek(0, CFileWrapper::eSeekBegin) != 0 || file.Read(magic, 4) != 4)
        return eDsdOpenUnknownFormat;
    if (std::memcmp(magic, "DSD ", 4) == 0)
        return ReadDsfLayout(file, layout);
    if (std::memcmp(magic, "FRM8", 4) == 0) {
        file.SetWideSizes(true);
        file.SetBigEndian(true);
        file.ClearChunks();
        return ReadDsdiffLayout(file, layout);
    }
    return eDsdOpenUnknownFormat;
}
