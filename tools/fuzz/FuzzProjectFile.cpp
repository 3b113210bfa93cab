// The project file reader with its play-list and song parts.
#include "model/formats/CLDReadProjectXML.h"
#include "model/project/CLDProject.h"
#include "tools/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = qvldfuzz::WriteInput("input.smp", data, size);
    CLDReadProjectXML reader("Vendor", "Host", 1);
    // A file that doesn't load ends the run here, before a project is created.
    if (!reader.Load(path))
        return 0;
    CLDProject project;
    if (FAILED(project.Create(2, 2, 4096)))
        return 0;
    project.SetSoundFolderName("Sound");
    project.SetFolder(qvldfuzz::Folder());
    (void)reader.Read(&project);
    // Nothing is checked about what Read returned: a project it refuses ends the run like one it
    // accepts.
    return 0;
}
