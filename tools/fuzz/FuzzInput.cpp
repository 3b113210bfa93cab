/*
 * Gives the fuzz targets a private folder and turns each input into a file there, for parsers that
 * take a path. WriteInput goes through Folder, which makes the folder on its first call; reusing a
 * name overwrites the earlier input.
 */
#include "tools/fuzz/FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qvldfuzz {

const std::string& Folder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvld-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return folder;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

} // namespace qvldfuzz
