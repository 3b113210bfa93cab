// The recorder project reader: the input is split into its three files (two
// little-endian 16-bit lengths first), and a loaded project is turned into a project file.
#include "model/formats/CDVRA1000Project.h"
#include "tools/fuzz/FuzzInput.h"

#include <algorithm>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    size_t first = static_cast<size_t>(data[0] | data[1] << 8), second = static_cast<size_t>(data[2] | data[3] << 8);
    data += 4;
    size -= 4;
    first = std::min(first, size);
    second = std::min(second, size - first);
    std::filesystem::create_directories(qvldfuzz::Folder() + "/rec");
    (void)qvldfuzz::WriteInput("rec/Project.prj", data, first);
    (void)qvldfuzz::WriteInput("rec/play_list.lst", data + first, second);
    (void)qvldfuzz::WriteInput("rec/mark_list.lst", data + first + second, size - first - second);
    CDVRA1000Project project;
    if (project.Load(qvldfuzz::Folder(), "rec")) {
        (void)project.GetExcessCount();
        (void)project.WriteProjectXml(qvldfuzz::Folder() + "/out", "p.smp", true, true);
    }
    return 0;
}
