#pragma once
// One XML document for one file operation, shared by every reader or writer of that
// file. Writers append below the current node; readers hand the element being read
// from one visit to the next on a stack of cursors. Texts are UTF-8 throughout.
// One thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "model/formats/CMtDomCursor.h"
#include "platform/Result.h"

class CMtDom {
public:
    CMtDom();
    virtual ~CMtDom();
    CMtDom(const CMtDom&) = delete;
    CMtDom& operator=(const CMtDom&) = delete;

    // Reads the file. A file that cannot be read: a failure and nothing changes. A file
    // that does not parse: the document is left empty, the document node becomes
    // current and the path is remembered, and the result is E_FAIL.
    [[nodiscard]] HRESULT Load(const std::string& path);
    // Writes the document as UTF-8 without declaration. The text goes to a temporary
    // file in the same folder that is then renamed over the target, so a failed save
    // leaves any old file as it was. A target that exists but may not be written is
    // refused before anything is written. The folder must exist.
    // error (optional): the system's error number of a failure.
    [[nodiscard]] HRESULT Save(const std::string& path, int* error = nullptr);

    [[nodiscard]] const std::string& GetFilePath() const noexcept { return m_filePath; }
    void SetFilePath(const std::string& path) { m_filePath = path; }

    // Makes the document node (the parent of the root element) current.
    void GetRoot();
    // Makes `node` current and rebuilds the current cursor over its children.
    void SetCurrent(CMtDomNode node);
    [[nodiscard]] CMtDomNode GetCurrent() const noexcept { return m_current; }
    // Child `index` of the current node; empty without current node or past the end.
    [[nodiscard]] CMtDomNode GetChild(int index);

    void PushCursor(std::unique_ptr<CMtDomCursor> cursor);
    // Removes and deletes the top cursor; nothing on an empty stack.
    void PopCursor();
    // The last pushed cursor, or null.
    [[nodiscard]] CMtDomCursor* GetTopCursor() const noexcept;

    // A new element (no namespace) appended as the last child of `parent`; empty when refused.
    [[nodiscard]] CMtDomNode AppendElement(CMtDomNode parent, const std::string& name);

    [[nodiscard]] pugi::xml_document& Document() noexcept { return m_document; }

private:
    pugi::xml_document m_document;
    CMtDomNode m_current;
    std::unique_ptr<CMtDomCursor> m_cursor;
    std::vector<std::unique_ptr<CMtDomCursor>> m_stack;
    std::string m_filePath;
};
