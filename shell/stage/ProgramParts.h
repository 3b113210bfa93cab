#pragma once
// The program's parts: what each subsystem adds to the running program. A subsystem's
// chief header offers `Add…Parts(CProgramParts&)`; the program's DefaultProgramParts()
// calls each of them, one line per subsystem. The start-up host registers the item
// makers before any layout loads and makes the effect host; the main window registers
// the extensions and makes the play/record managers between making the stage and
// loading its layout.

#include "model/formats/IMtEffectHost.h"
#include "shell/stage/CZuClassFactoryCustom.h"
#include "shell/stage/StageEngines.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CZuStageCustom;

struct CProgramParts {
    using ItemMaker = CZuClassFactoryCustom::Maker;
    using ExtensionMaker = std::function<std::unique_ptr<CZuStageExtension>(CZuStageCustom&)>;
    using ManagerMaker = std::function<std::unique_ptr<IStagePlayRecordManager>(CZuStageCustom&)>;
    using EffectHostMaker = std::function<std::unique_ptr<IMtEffectHost>()>;

    // Item classes by name (one of the factory's class names) and their makers.
    std::vector<std::pair<std::string, ItemMaker>> itemMakers;
    // The extensions, in the order they hear the stage's events.
    std::vector<ExtensionMaker> extensionMakers;
    // The PCM and DSD play/record managers; empty: the stage's idle stand-in.
    ManagerMaker pcmManager;
    ManagerMaker dsdManager;
    // The effect host given to every project; empty: projects without effects.
    EffectHostMaker effectHost;

    void AddItemClass(std::string className, ItemMaker maker)
    {
        itemMakers.emplace_back(std::move(className), std::move(maker));
    }
    void AddExtension(ExtensionMaker maker) { extensionMakers.push_back(std::move(maker)); }

    // Registers the item makers with the program's class factory; false when a name
    // is not one of its classes (the others are still registered).
    bool RegisterItemClasses() const;
    // Registers the extensions with the stage and hands it the managers.
    void InstallInto(CZuStageCustom& stage) const;
};
