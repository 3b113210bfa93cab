#pragma once
// The one way the program asks the help library for help, and the program's global
// reference to it. The stage makes it; dialogs reach it through GetHelpTopicRef.
// Tests put a recording subclass in its place. UI thread.

#include <memory>
#include <string>
#include <vector>

class CHelpTopicRef {
public:
    virtual ~CHelpTopicRef() = default;
    virtual void InitHelpRegistory(const std::string& company, const std::string& product, const std::string& section,
                                   const std::string& helpValue, const std::string& mapValue);
    virtual bool ShowHelp(void* owner, const std::string& mapKey, const std::string& topicKey);
    // Opens the help file whose path the value names.
    virtual bool ShowHelpByRegistry(void* owner, const std::string& company, const std::string& product,
                                    const std::string& section, const std::string& valueName);
    virtual bool ShowHelpByFileName(void* owner, const std::string& path);
};

// Replaces (and frees) the global reference.
void SetHelpTopicRef(std::unique_ptr<CHelpTopicRef> ref);
// The global reference; null before one was set.
[[nodiscard]] CHelpTopicRef* GetHelpTopicRef() noexcept;

// The map key of the program's own help.
inline constexpr const char* kProgramHelpMap = "ID_QVLD_HELP";

// The topic key that the help map holds for an item's topic key in a PCM or a DSD
// project; keys it does not know (compared with case) come back unchanged.
[[nodiscard]] std::string TranslateHelpTopic(const std::string& topicKey, bool dsdProject);
// Every topic key of the program's help map that the program asks for: the translated
// keys of both kinds, the glossary, the preference pages' and the dialogs' own keys.
[[nodiscard]] std::vector<std::string> ProgramHelpTopics();
