#pragma once
// The project conversion's part of the program: an extension that makes conversion
// controllers for the project manager, over the output back end and the sound pool
// linked into the program and the program's effect host.
//
// UI thread.

#include "output/conversion/CLDControllerConvertImp.h"
#include "shell/stage/StageEngines.h"

#include <functional>
#include <memory>

struct CProgramParts;
class IMtEffectHost;

class CLDConversionExtension final : public CZuStageExtension {
public:
    explicit CLDConversionExtension(std::unique_ptr<IMtEffectHost> host);
    ~CLDConversionExtension() override;
    [[nodiscard]] std::unique_ptr<CLDControllerConvertImp> CreateConvertController() const;

private:
    std::unique_ptr<IMtEffectHost> m_host;
};

// Adds the conversion's extension to the program (after the effect parts, whose host
// maker it uses).
void AddConversionParts(CProgramParts& parts);
