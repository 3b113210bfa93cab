#pragma once
// The folder browser for output folders: local folders only, with an initial folder,
// a caption and a check of every selection (OK is enabled only for a folder that
// passes). A folder refused after all is reported by a message and leaves no result.
// UI thread only.

#include "shell/common/ui/DriveType.h"

#include <cstdint>
#include <functional>
#include <string>

class QFileDialog;
class QWidget;

class CBrowseFolderCustom {
public:
    static constexpr std::size_t kMaxPathLength = 4096;

    CBrowseFolderCustom(QWidget* owner, uint32_t flags);
    virtual ~CBrowseFolderCustom();
    CBrowseFolderCustom(const CBrowseFolderCustom&) = delete;
    CBrowseFolderCustom& operator=(const CBrowseFolderCustom&) = delete;

    std::string m_title;          // shown above the folders when not empty
    std::string m_initialFolder;  // empty for none
    std::string m_caption;        // empty keeps the standard caption
    std::string m_result;

    // Runs the browser; true when a folder was chosen (it is then m_result).
    bool Browse();
    // True for a folder on a fixed or RAM drive that is not a memory card's root.
    [[nodiscard]] virtual bool IsAcceptedFolder(const std::string& path) const;
    // True when the path without its trailing separator is shorter than the limit.
    [[nodiscard]] static bool IsAcceptedLength(const std::string& path);

    // Tests: runs with the dialog once it is set up, instead of the user.
    std::function<void(QFileDialog&)> m_onShown;

protected:
    [[nodiscard]] virtual DriveType DriveTypeOf(const std::string& path) const { return GetDriveTypeOfPath(path); }

private:
    QWidget* m_owner;
    uint32_t m_flags;
};
