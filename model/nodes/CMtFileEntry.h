#pragma once
// One sound file that the project has created, in the manager's registry.

#include <cstdint>
#include <string>

struct CMtFileEntry {
    static constexpr uint32_t kFullPath = 0x1;
    static constexpr uint32_t kRoot = 0x4;
    static constexpr uint32_t kReferenced = 0x8;
    static constexpr uint32_t kProtected = 0x10;
    static constexpr uint32_t kKept = 0x20;
    // Texts hold at most this many characters; longer ones are cut.
    static constexpr size_t kMaxText = 518;

    CMtFileEntry* owner = nullptr; // not owned
    std::string name;
    std::string folder;
    uint32_t flags = kReferenced;
    uint32_t references = 1;

    // The name when it is a full path, else folder followed directly by name; empty when
    // the two together would not fit a path buffer.
    [[nodiscard]] std::string FullPath() const
    {
        if ((flags & kFullPath) != 0)
            return name;
        if (name.size() + folder.size() >= 520)
            return {};
        return folder + name;
    }
};
