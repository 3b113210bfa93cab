#pragma once
// Help settings read through the suite's settings registry class.

#include "help/guidewick/CGuidewick.h"

namespace help {

class CRegistryHelpSettings final : public IHelpSettings {
public:
    bool ReadString(const std::string& vendor, const std::string& product, const std::string& section,
                    const std::string& valueName, std::string& out) override;
};

} // namespace help
