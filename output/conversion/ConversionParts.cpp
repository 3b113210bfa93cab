/*
 * Registers a maker that builds the conversion extension around an effect host of its own; the
 * extension lends that host to its controllers.
 */
#include "output/conversion/ConversionParts.h"

#include "model/formats/IMtEffectHost.h"
#include "output/controllers/OutputParts.h"
#include "shell/stage/ProgramParts.h"

CLDConversionExtension::CLDConversionExtension(std::unique_ptr<IMtEffectHost> host) : m_host(std::move(host)) {}

CLDConversionExtension::~CLDConversionExtension() = default;

std::unique_ptr<CLDControllerConvertImp> CLDConversionExtension::CreateConvertController() const
{
    // The controller keeps a plain pointer to the host, so this extension must outlive it.
    return std::make_unique<CLDControllerConvertImp>(MakeLinkedDevrixBinding(), MakeLinkedSoundPoolBinding(),
                                                     m_host.get());
}

void AddConversionParts(CProgramParts& parts)
{
    // The maker is copied here, so one set later goes unseen and the extension gets a null host.
    parts.AddExtension([makeHost = parts.effectHost](CZuStageCustom&) {
        return std::make_unique<CLDConversionExtension>(makeHost ? makeHost() : nullptr);
    });
}
