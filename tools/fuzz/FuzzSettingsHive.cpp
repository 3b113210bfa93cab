// The text form of the stored settings hives.
#include "platform/registry/HiveFile.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::hive::Key root;
    std::string error;
    (void)platform::hive::Parse(std::string_view(reinterpret_cast<const char*>(data), size), root, error);
    return 0;
}
