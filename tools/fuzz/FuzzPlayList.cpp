// The play-list reader alone: a document whose first element is read as the "playlist"
// element, as the project reader hands it over, then every entry read back.
#include "model/formats/CLDReadPlayListXML.h"
#include "model/formats/CMtDom.h"
#include "model/formats/CMtDomCursor.h"
#include "model/play/CBwPlayList.h"
#include "tools/fuzz/FuzzInput.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = qvldfuzz::WriteInput("playlist.xml", data, size);
    CMtDom dom;
    if (FAILED(dom.Load(path)))
        return 0;
    CMtDomNode top = dom.GetChild(0);
    if (!top)
        return 0;
    dom.PushCursor(std::make_unique<CMtDomCursor>(top));
    CBwPlayList list;
    CLDReadPlayListXML reader(dom);
    list.Accept(reader);
    dom.PopCursor();
    int count = 0;
    if (FAILED(list.GetItemCount(count)))
        return 0;
    for (int i = 0; i < count; ++i) {
        double start = 0, end = 0;
        (void)list.GetSectionTimes(i, start, end);
        (void)list.GetSectionName(i);
    }
    return 0;
}
