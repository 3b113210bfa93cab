#pragma once
// The exports of libGuidewick.so. Texts are UTF-8 (null reads as empty); results of
// type unsigned char are 1 for true and 0 for false. Owner windows are passed through
// to the help viewer untouched. Meant for the user-interface thread.

#include <cstdint>

extern "C" {

// Reads the help path and the topic map file path from the values named under the key
// "Software\<vendor>\<product>\<section>" (user settings, then machine settings).
void GW_InitHelpRegistory(const char* vendor, const char* product, const char* section, const char* helpValue,
                          const char* mapValue);
unsigned char GW_ShowHelp(void* owner, const char* mapKey, const char* topicKey);
int32_t GW_GetTopicNumber(const char* mapKey, const char* topicKey);
int32_t GW_SetTopicNumber(const char* mapKey, const char* topicKey, int32_t number);
unsigned char GW_ReadHelpTopicFile(const char* path);
// Replaces the file's content with the whole map.
unsigned char GW_WriteHelpTopicFile(const char* path);
unsigned char GW_SetHelpTopicFilePath(const char* path);
// The stored help path, valid until it changes.
unsigned char GW_GetHelpTopicFilePath(const char** path);
int32_t GW_GetNumOfMapInfo();
unsigned char GW_ShowHelpByFileName(void* owner, const char* helpFile);
unsigned char GW_ShowHelpByRegistry(void* owner, const char* vendor, const char* product, const char* section,
                                    const char* valueName);
}
