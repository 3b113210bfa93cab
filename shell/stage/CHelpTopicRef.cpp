/*
 * Holds the program's one help object, hands its calls to the help library as C strings, and turns
 * topic keys into the ids for PCM or DSD projects. TranslateHelpTopic and ProgramHelpTopics read
 * the same table, so a new row reaches both. Until SetHelpTopicRef has been given an object,
 * GetHelpTopicRef returns null.
 */
#include "shell/stage/CHelpTopicRef.h"

#include "help/guidewick/Guidewick.h"

#include <algorithm>
#include <string_view>

namespace {

// A local static is built on first use, so the order in which other files' globals are initialised
// does not matter.
std::unique_ptr<CHelpTopicRef>& GlobalRef()
{
    static std::unique_ptr<CHelpTopicRef> ref;
    return ref;
}

// The views point at string literals, which live as long as the program.
struct TopicRow {
    std::string_view key, pcm, dsd;
};

// Keys must be unique, since the first match wins, but ids may repeat: contents and settings
// topics share a page, and LD_HELP_TOPIC_USBAUTONOISE names the same id for both project kinds.
constexpr TopicRow kTopics[] = {
    {"LD_HELP_TOPIC_CDRCONTENTS", "ID_PCM_OUTDISC", "ID_DSD_OUTDISC"},
    {"LD_HELP_TOPIC_CDRSETTING", "ID_PCM_OUTDISC", "ID_DSD_OUTDISC"},
    {"LD_HELP_TOPIC_WAVCONTENTS", "ID_PCM_OUTWAV", "ID_DSD_OUTWAV"},
    {"LD_HELP_TOPIC_WAVSETTING", "ID_PCM_OUTWAV", "ID_DSD_OUTWAV"},
    {"LD_HELP_TOPIC_DSDCONTENTS", "ID_PCM_OUTDSF", "ID_DSD_OUTDSF"},
    {"LD_HELP_TOPIC_DSDSETTING", "ID_PCM_OUTDSF", "ID_DSD_OUTDSF"},
    {"LD_HELP_TOPIC_DSDDISCCONTENTS", "ID_PCM_OUTDVD", "ID_DSD_OUTDVD"},
    {"LD_HELP_TOPIC_DSDDISCSETTING", "ID_PCM_OUTDVD", "ID_DSD_OUTDVD"},
    {"LD_HELP_TOPIC_FADEINOUT", "ID_PCM_FADE", "ID_DSD_FADE"},
    {"LD_HELP_TOPIC_DIVIDESONG", "ID_PCM_PARTADJ", "ID_DSD_PARTADJ"},
    {"LD_HELP_TOPIC_NORMALIZE", "ID_PCM_REGULATION", "ID_DSD_REGULATION"},
    {"LD_HELP_TOPIC_PLAYSONG", "ID_PCM_AUDIOPLAY", "ID_DSD_AUDIOPLAY"},
    {"LD_HELP_TOPIC_STEP2_HINT1", "ID_PCM_RECOPT", "ID_DSD_PARTITION"},
    {"LD_HELP_TOPIC_EDIT_PANEL", "ID_PCM_EDITWD", "ID_DSD_EDITWD"},
    {"LD_HELP_TOPIC_DS_DEVICE_INPUT", "ID_PCM_INPUTCON", "ID_DSD_INPUTCON"},
    {"LD_HELP_TOPIC_USB_DEVICE_INPUT", "ID_PCM_INPUTASI", "ID_DSD_INPUTCON"},
    {"LD_HELP_TOPIC_AUTONOISE", "ID_PCM_INPUTCON", "ID_DSD_INPUTCON"},
    {"LD_HELP_TOPIC_USBAUTONOISE", "ID_PCM_INPUTASI", "ID_PCM_INPUTASI"},
    {"LD_HELP_TOPIC_OUTPUT", "ID_PCM_OUTPUT", "ID_DSD_OUTPUT"},
};

} // namespace

void CHelpTopicRef::InitHelpRegistory(const std::string& company, const std::string& product,
                                      const std::string& section, const std::string& helpValue,
                                      const std::string& mapValue)
{
    GW_InitHelpRegistory(company.c_str(), product.c_str(), section.c_str(), helpValue.c_str(), mapValue.c_str());
}

bool CHelpTopicRef::ShowHelp(void* owner, const std::string& mapKey, const std::string& topicKey)
{
    return GW_ShowHelp(owner, mapKey.c_str(), topicKey.c_str()) != 0;
}

bool CHelpTopicRef::ShowHelpByRegistry(void* owner, const std::string& company, const std::string& product,
                                       const std::string& section, const std::string& valueName)
{
    return GW_ShowHelpByRegistry(owner, company.c_str(), product.c_str(), section.c_str(), valueName.c_str()) != 0;
}

bool CHelpTopicRef::ShowHelpByFileName(void* owner, const std::string& path)
{
    return GW_ShowHelpByFileName(owner, path.c_str()) != 0;
}

// Takes ownership and destroys the previous object, so pointers obtained earlier from
// GetHelpTopicRef become invalid. Passing null clears it.
void SetHelpTopicRef(std::unique_ptr<CHelpTopicRef> ref)
{
    GlobalRef() = std::move(ref);
}

CHelpTopicRef* GetHelpTopicRef() noexcept
{
    return GlobalRef().get();
}

// A key without a row comes back unchanged, so callers can also pass a final id such as
// "ID_GLOSSARY".
std::string TranslateHelpTopic(const std::string& topicKey, bool dsdProject)
{
    for (const TopicRow& row : kTopics)
        if (row.key == topicKey)
            return std::string(dsdProject ? row.dsd : row.pcm);
    return topicKey;
}

// Begins with a fixed list and appends the table's ids in row order, skipping those already
// present: "ID_PCM_OUTDISC" stands in two rows but is added once, and "ID_OUTPUT" is not doubled.
std::vector<std::string> ProgramHelpTopics()
{
    std::vector<std::string> topics = {
        "ID_GLOSSARY",  "ID_PROJECT",   "ID_PROJSAVE",    "ID_AUDIO",        "ID_DEVICEASI",     "ID_DEVICEDSD",
        "ID_PLUGIN",    "ID_FILEIN",    "ID_LEVELIN",     "ID_RECGENE",      "ID_AUTOREC",       "ID_AUTOEDIT",
        "ID_AUTOMARK",  "ID_INFORMATION", "ID_OUTPUT",    "ID_PCM_INPUTFILE", "ID_DSD_INPUTFILE", "ID_CONVERTPROJECT",
        "ID_SAVEPROJECT"};
    for (const TopicRow& row : kTopics)
        for (std::string_view key : {row.pcm, row.dsd})
            if (std::find(topics.begin(), topics.end(), key) == topics.end())
                topics.emplace_back(key);
    return topics;
}
