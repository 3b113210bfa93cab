/*
 * Builds an XML tree one element at a time and saves it as a new file. A stack of open nodes
 * decides where things go: a new element becomes a child of the top node, and text and attributes
 * apply to the top node. Opening the first element also creates the declaration. Failed pugixml
 * calls and calls that need an open element but have none become exceptions, while a failed save
 * is reported as false.
 */
#include "labels/content/CLabelXmlDocument.h"

#include "labels/content/CLabelError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace labels {

namespace {

void Require(bool ok, const char* what)
{
    if (!ok) {
        throw CLabelError(E_FAIL, what);
    }
}

} // namespace

CLabelXmlDocument::CLabelXmlDocument(std::string version, std::string encoding)
    : m_version(std::move(version)), m_encoding(std::move(encoding))
{
}

void CLabelXmlDocument::CreateDocument()
{
    pugi::xml_node decl = m_doc.append_child(pugi::node_declaration);
    Require(decl, "cannot create the XML declaration");
    // Setting a value on an attribute that could not be added also fails, so one check covers both
    // steps.
    Require(decl.append_attribute("version").set_value(m_version.empty() ? "1.0" : m_version.c_str()),
            "cannot set the XML version");
    Require(decl.append_attribute("encoding").set_value(m_encoding.empty() ? "UTF-8" : m_encoding.c_str()),
            "cannot set the XML encoding");
    m_created = true;
}

pugi::xml_node CLabelXmlDocument::OpenNode(const char* operation) const
{
    if (m_open.empty()) {
        throw CLabelError(E_FAIL, std::string(operation) + " without an open element");
    }
    return m_open.back();
}

void CLabelXmlDocument::OpenElement(std::string_view name)
{
    if (!m_created) {
        CreateDocument();
    }
    Require(!name.empty(), "an element needs a name");
    pugi::xml_node parent = m_open.empty() ? static_cast<pugi::xml_node>(m_doc) : m_open.back();
    // pugixml wants a null-terminated name, which a string_view does not promise, hence the
    // temporary string.
    pugi::xml_node node = parent.append_child(std::string(name).c_str());
    Require(node, "cannot create an element");
    m_open.push_back(node);
}

void CLabelXmlDocument::SetText(std::string_view text)
{
    pugi::xml_node node = OpenNode("set text");
    if (text.empty()) {
        // An empty text is no text node, so the element is written as <name />.
        while (pugi::xml_node data = node.find_child([](pugi::xml_node n) { return n.type() == pugi::node_pcdata; })) {
            node.remove_child(data);
        }
        return;
    }
    Require(node.text().set(std::string(text).c_str()), "cannot set element text");
}

void CLabelXmlDocument::SetIntegerText(int32_t value)
{
    SetText(std::to_string(value));
}

void CLabelXmlDocument::SetAttribute(std::string_view name, std::string_view value)
{
    pugi::xml_node node = OpenNode("set attribute");
    Require(!name.empty(), "an attribute needs a name");
    pugi::xml_attribute attribute = node.append_attribute(std::string(name).c_str());
    Require(attribute && attribute.set_value(std::string(value).c_str()), "cannot set an attribute");
}

// Asking for the open node first turns a surplus close into an exception; pop_back on an empty
// vector would be undefined.
void CLabelXmlDocument::Close()
{
    (void)OpenNode("close");
    m_open.pop_back();
}

std::string CLabelXmlDocument::ToString() const
{
    std::ostringstream out;
    // The flag only stops pugixml from adding a default declaration; the node made by
    // CreateDocument is still written.
    m_doc.save(out, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

bool CLabelXmlDocument::Save(const std::filesystem::path& path) const
{
    const std::string text = ToString();
    // O_EXCL makes the open fail if the path exists, so returning here leaves the other file
    // alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from the count done so far.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written counts as a failure, or the loop might never end.
        ok = n > 0;
        if (ok) {
            done += static_cast<size_t>(n);
        }
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
}

} // namespace labels
