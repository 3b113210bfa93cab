/*
 * Probes the file system superblocks on a drive's device node, or on its backing file, and returns
 * the label found there, or an empty string when a step on the way fails.
 */
#include "cdr-writer/TwCsCdrVolume.h"

#include "platform/devicewatch/DriveLetters.h"

#include <blkid/blkid.h>

#include <memory>

namespace twcscdr {

std::string MediumLabel(char letter)
{
    std::string node = platform::DriveNodeOfLetter(letter);
    constexpr std::string_view kFileBacked = "stdio:";
    if (node.starts_with(kFileBacked))
        node.erase(0, kFileBacked.size());
    if (node.empty())
        return {};
    const std::unique_ptr<std::remove_pointer_t<blkid_probe>, void (*)(blkid_probe)> probe(
        blkid_new_probe_from_filename(node.c_str()), &blkid_free_probe);
    if (!probe)
        return {};
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(probe.get()) != 0)
        return {};
    const char* label = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe.get(), "LABEL", &label, &length) != 0 || !label)
        return {};
    // The value belongs to the probe, so it is copied into the string before the probe is freed at
    // the end of this scope.
    return std::string(label);
}

} // namespace twcscdr
