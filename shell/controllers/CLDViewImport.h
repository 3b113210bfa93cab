#pragma once
// The import controller's observer: the stage items that show the song hear of the
// format an import produces and of every play-list section it added. The controller
// does not own its views; the results are not looked at. UI thread.

#include <string>

class ILDProject;

class CLDViewImport {
public:
    virtual ~CLDViewImport() = default;
    // A section the import added: its length in sample frames, its name, and whether it
    // is the first one this import added.
    virtual int OnImportSection(double duration, const std::string& name, bool first) = 0;
    // After every section of one import was reported.
    virtual int OnImportDone(ILDProject* project) = 0;
    // The format the import will produce, once the user confirmed the import dialog.
    virtual int OnImportFormat(int channels, int bits, int rate) = 0;
};
