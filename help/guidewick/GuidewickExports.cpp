// The GW_ exports over one process-wide help state.

#include "help/guidewick/Guidewick.h"

#include "help/guidewick/CBrowserHelpViewer.h"
#include "help/guidewick/CGuidewick.h"
#include "help/guidewick/CRegistryHelpSettings.h"

#include <string>

// C linkage keeps the plain names for callers, and default visibility exports them even from a
// build that hides symbols.
#define GW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Built on the first call. The viewer and settings come before the state because it holds
// references to them, and statics are destroyed in reverse order, so both outlive it.
help::CGuidewick& State()
{
    static help::CBrowserHelpViewer viewer;
    static help::CRegistryHelpSettings settings;
    static help::CGuidewick state(viewer, settings);
    return state;
}

// Building a std::string from a null pointer is undefined, so null is turned into an empty text
// here.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// Keeps exceptions from crossing the C boundary. The type of failure comes from f alone, so a
// literal 0 converts to whatever f returns, such as unsigned char.
template <class F>
auto Guarded(F f, decltype(f()) failure) noexcept -> decltype(f())
{
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

} // namespace

GW_EXPORT void GW_InitHelpRegistory(const char* vendor, const char* product, const char* section,
                                    const char* helpValue, const char* mapValue)
{
    Guarded([&] {
        State().InitHelpRegistory(Text(vendor), Text(product), Text(section), Text(helpValue), Text(mapValue));
        // Guarded needs a value to return, so this one only fills the place.
        return 0;
    }, 0);
}

GW_EXPORT unsigned char GW_ShowHelp(void* owner, const char* mapKey, const char* topicKey)
{
    return Guarded([&]() -> unsigned char { return State().ShowHelp(owner, Text(mapKey), Text(topicKey)); }, 0);
}

GW_EXPORT int32_t GW_GetTopicNumber(const char* mapKey, const char* topicKey)
{
    return Guarded([&] { return State().TopicMap().Get(Text(mapKey), Text(topicKey)); }, 0);
}

GW_EXPORT int32_t GW_SetTopicNumber(const char* mapKey, const char* topicKey, int32_t number)
{
    return Guarded([&] {
        State().TopicMap().Set(Text(mapKey), Text(topicKey), number);
        return int32_t{0};
    }, 0);
}

GW_EXPORT unsigned char GW_ReadHelpTopicFile(const char* path)
{
    // Null is tested before the call because the path argument cannot be built from a null
    // pointer.
    return Guarded([&]() -> unsigned char { return path != nullptr && State().TopicMap().Read(path); }, 0);
}

GW_EXPORT unsigned char GW_WriteHelpTopicFile(const char* path)
{
    return Guarded([&]() -> unsigned char { return path != nullptr && State().TopicMap().Write(path); }, 0);
}

GW_EXPORT unsigned char GW_SetHelpTopicFilePath(const char* path)
{
    return Guarded([&]() -> unsigned char { return State().SetHelpFilePath(Text(path)); }, 0);
}

// Hands out a pointer into the stored string, so a caller that keeps the text past a later path
// change must copy it. With no path set yet the result is still 1 and the text is empty.
GW_EXPORT unsigned char GW_GetHelpTopicFilePath(const char** path)
{
    if (path == nullptr) {
        return 0;
    }
    *path = State().HelpFilePath().c_str();
    return 1;
}

GW_EXPORT int32_t GW_GetNumOfMapInfo()
{
    return static_cast<int32_t>(State().TopicMap().MapCount());
}

GW_EXPORT unsigned char GW_ShowHelpByFileName(void* owner, const char* helpFile)
{
    // The failure value is 1 here, matching ShowHelpByFileName, which returns true whatever the
    // viewer does.
    return Guarded([&]() -> unsigned char { return State().ShowHelpByFileName(owner, Text(helpFile)); }, 1);
}

GW_EXPORT unsigned char GW_ShowHelpByRegistry(void* owner, const char* vendor, const char* product,
                                              const char* section, const char* valueName)
{
    return Guarded([&]() -> unsigned char {
        return State().ShowHelpByRegistry(owner, Text(vendor), Text(product), Text(section), Text(valueName));
    }, 0);
}
