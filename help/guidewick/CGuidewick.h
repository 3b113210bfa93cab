#pragma once
// The state behind the GW_ exports: the help file path, the topic map, and how help is
// shown. The exports use one instance per process; tests make their own with a viewer
// and settings of their choice. Meant for one thread (the user-interface thread).

#include "help/guidewick/HelpTopicMap.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace help {

enum class HelpCommand : uint32_t { DisplayTopic = 0, HelpContext = 15 };

// Shows help: `data` is the topic number for HelpContext, 0 for DisplayTopic.
class IHelpViewer {
public:
    virtual ~IHelpViewer() = default;
    virtual void Show(void* owner, const std::string& helpFile, HelpCommand command, uint32_t data) = 0;
};

// Reads a text setting of the key "Software\<vendor>\<product>\<section>", the user's
// settings first, then the machine's.
class IHelpSettings {
public:
    virtual ~IHelpSettings() = default;
    [[nodiscard]] virtual bool ReadString(const std::string& vendor, const std::string& product,
                                          const std::string& section, const std::string& valueName,
                                          std::string& out) = 0;
};

class CGuidewick final {
public:
    CGuidewick(IHelpViewer& viewer, IHelpSettings& settings) : m_viewer(viewer), m_settings(settings) {}

    // The help file path from `helpValue` when it names an existing file or folder; the
    // topic map file named by `mapValue` is read when it exists.
    void InitHelpRegistory(const std::string& vendor, const std::string& product, const std::string& section,
                           const std::string& helpValue, const std::string& mapValue);
    // Shows the topic's context, or the default topic when its number is 0; true when a
    // help file path is set (help is asked for either way).
    bool ShowHelp(void* owner, std::string_view mapKey, std::string_view topicKey);
    bool ShowHelpByFileName(void* owner, const std::string& helpFile);
    // True when the value names an existing file; help is asked for either way.
    bool ShowHelpByRegistry(void* owner, const std::string& vendor, const std::string& product,
                            const std::string& section, const std::string& valueName);

    [[nodiscard]] HelpTopicMap& TopicMap() noexcept { return m_map; }
    // Refuses an empty path.
    bool SetHelpFilePath(const std::string& path);
    [[nodiscard]] const std::string& HelpFilePath() const noexcept { return m_helpFile; }

private:
    IHelpViewer& m_viewer;
    IHelpSettings& m_settings;
    std::string m_helpFile;
    HelpTopicMap m_map;
};

} // namespace help
