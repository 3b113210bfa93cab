// The connectors of a device in use.

#include "devrix/CMdConnectors.h"
#include "devrix/connectors/CMdMVdbRegistrar.h"
#include "devrix/connectors/CMdRunningMarker.h"
#include "devrix/connectors/CMdTagsmithExporter.h"
#include "devrix/connectors/CMdTwCdbRegistrar.h"
#include "devrix/connectors/CMdTwCsCdrWriter.h"

// The makers that need folder capture it by value, so they can be stored and called after the
// caller's string is gone. Nothing is built here; each maker set below creates a new object when
// it is called.
CMdConnectors MdProgramConnectors(const std::string& folder)
{
    CMdConnectors connectors;
    // The writer keeps a reference to notifier, not a copy, so the notifier must outlive the
    // writer.
    connectors.discWriter = [folder](CMdNotifier& notifier) -> std::unique_ptr<IMdDiscWriter> {
        return std::make_unique<CMdTwCsCdrWriter>(notifier, MdTwCsManagerFrom(folder));
    };
    connectors.libraryRegistrar = [folder](CMdNotifier&) -> std::unique_ptr<CMdRegistrar> {
        return std::make_unique<CMdMVdbRegistrar>(folder);
    };
    connectors.contentRegistrar = [folder](CMdNotifier&) -> std::unique_ptr<CMdRegistrar> {
        return std::make_unique<CMdTwCdbRegistrar>(folder);
    };
    connectors.labelExporter = [folder]() -> std::unique_ptr<IMdLabelExporter> {
        return std::make_unique<CMdTagsmithExporter>(folder);
    };
    connectors.runningMarker = []() -> std::unique_ptr<IMdRunningMarker> { return std::make_unique<CMdRunningMarker>(); };
    return connectors;
}
