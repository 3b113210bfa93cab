#pragma once
// What the driver settings dialog needs of the PCM device engine: a working copy of
// the driver settings, the driver module's own sheet shown inside a parent widget,
// and taking over or giving back what the user changed. UI thread only.

#include "platform/Result.h"

class QWidget;

class CDriverSheetEngine {
public:
    virtual ~CDriverSheetEngine() = default;
    // Keeps a copy of the current driver settings.
    [[nodiscard]] virtual HRESULT BeginDriverEdit() = 0;
    // Opens the sheet of the driver at `driverIndex` of the engine's list in `parent`.
    [[nodiscard]] virtual HRESULT OpenDriverSheet(int driverIndex, QWidget* parent, int reserved1, int reserved2) = 0;
    // Takes the sheet's values and closes it; the driver index in effect, or -1.
    [[nodiscard]] virtual HRESULT EndDriverSheet(int* resultIndex) = 0;
    [[nodiscard]] virtual HRESULT CommitDriverEdit() = 0;
    // Gives the values kept by BeginDriverEdit back to the driver.
    [[nodiscard]] virtual HRESULT RestoreDriverSheet(int* resultIndex) = 0;
};
