/*
 * Follows an element to its sound source and returns the full path of a CBWSoundFile; anything
 * else gives an empty string.
 */
#include "playrec/dsd/SegmentSource.h"

#include "model/nodes/CMtSoundElement.h"
#include "model/soundfiles/CBWSoundFile.h"

namespace playrec {

std::string SegmentSourcePath(CMtSoundElement* element)
{
    auto* file = element != nullptr ? dynamic_cast<CBWSoundFile*>(element->GetSoundSource()) : nullptr;
    return file != nullptr ? file->GetFullPath() : std::string();
}

} // namespace playrec
