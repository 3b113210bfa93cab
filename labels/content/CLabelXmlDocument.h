#pragma once
// A small element-at-a-time XML writer over pugixml. Elements are opened and closed in
// stack order; every misuse or failure raises CLabelError. Texts are UTF-8.

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace labels {

class CLabelXmlDocument final {
public:
    // Empty texts give version "1.0" and encoding "UTF-8" in the declaration.
    CLabelXmlDocument(std::string version, std::string encoding);
    CLabelXmlDocument(const CLabelXmlDocument&) = delete;
    CLabelXmlDocument& operator=(const CLabelXmlDocument&) = delete;

    // The first element creates the document with its declaration.
    void OpenElement(std::string_view name);
    void SetText(std::string_view text);
    void SetIntegerText(int32_t value);
    void SetAttribute(std::string_view name, std::string_view value);
    void Close();
    [[nodiscard]] bool HasOpenElement() const noexcept { return !m_open.empty(); }

    // The document as it is saved.
    [[nodiscard]] std::string ToString() const;
    // Writes a new file; false when it exists already or cannot be written completely
    // (a partly written file is removed again).
    [[nodiscard]] bool Save(const std::filesystem::path& path) const;

private:
    void CreateDocument();
    [[nodiscard]] pugi::xml_node OpenNode(const char* operation) const;

    std::string m_version;
    std::string m_encoding;
    pugi::xml_document m_doc;
    bool m_created = false;
    std::vector<pugi::xml_node> m_open;
};

// Opens one element for its lifetime.
class CLabelXmlElement final {
public:
    CLabelXmlElement(CLabelXmlDocument& document, std::string_view name) : m_document(document)
    {
        m_document.OpenElement(name);
    }
    ~CLabelXmlElement()
    {
        if (m_document.HasOpenElement()) {
            try {
                m_document.Close();
            } catch (...) {
                // Closing only fails on an empty stack, checked above.
            }
        }
    }
    CLabelXmlElement(const CLabelXmlElement&) = delete;
    CLabelXmlElement& operator=(const CLabelXmlElement&) = delete;

private:
    CLabelXmlDocument& m_document;
};

} // namespace labels
