/*
 * Reads and writes the text, attributes and numbers of pugixml nodes and turns nodes into XML text
 * and back. The typed attribute functions go through XmlGetAttribute and XmlSetAttribute, so they
 * share the same element check and, when reading, the same length limit. Numbers are converted
 * with from_chars and to_chars, which ignore the locale, so a decimal point stays a point on every
 * system.
 */
#include "model/formats/XmlAttributes.h"

#include <charconv>
#include <cstring>
#include <sstream>

#include "platform/text/NoCase.h"

namespace {

// Skips leading blanks as the C conversions do; `plus` is set when a '+' follows.
const char* SkipBlanks(const std::string& text, bool& plus)
{
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped here. The
    // callers use the flag to refuse "+-5", which would otherwise be read as -5.
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    plus = *p == '+';
    return plus ? p + 1 : p;
}

// Counts the UTF-16 units that UTF-8 text would need. Continuation bytes (10xxxxxx) add nothing,
// so the two bytes C3 A9 count as 1, while a four-byte character counts as 2.
size_t Utf16Units(const char* text)
{
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if ((*p & 0xC0) != 0x80)
            ++units;            // a lead byte or a plain character
        if ((*p & 0xF8) == 0xF0)
            ++units;            // four-byte sequences become surrogate pairs
    }
    return units;
}

// Appends text in document order, descending into child elements: <a>x<b>y</b>z</a> yields "xyz".
// Comments and processing instructions are left out.
void CollectText(CMtDomNode node, std::string& out)
{
    for (CMtDomNode child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_element)
            CollectText(child, out);
    }
}

} // namespace

std::string XmlGetNodeName(CMtDomNode node)
{
    return node.name();
}

bool XmlIsElement(CMtDomNode node, const std::string& name)
{
    return node.type() == pugi::node_element && platform::EqualsNoCase(node.name(), name);
}

std::string XmlGetText(CMtDomNode node)
{
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return node.value();
    std::string out;
    CollectText(node, out);
    return out;
}

// Replaces all children, nested elements included, not just the text. Empty text leaves the
// element without a text node.
HRESULT XmlSetText(CMtDomNode node, const std::string& text)
{
    if (node.type() != pugi::node_element)
        return E_FAIL;
    while (node.first_child())
        node.remove_child(node.first_child());
    if (!text.empty() && !node.append_child(pugi::node_pcdata).set_value(text.c_str()))
        return E_OUTOFMEMORY;
    return S_OK;
}

// S_FALSE means the attribute is absent and leaves value alone, so a caller's default survives. A
// value at or over the limit clears it and fails.
HRESULT XmlGetAttribute(CMtDomNode element, const std::string& name, std::string& value)
{
    if (element.type() != pugi::node_element)
        return E_FAIL;
    const pugi::xml_attribute attribute = element.attribute(name.c_str());
    if (!attribute)
        return S_FALSE;
    if (Utf16Units(attribute.value()) >= kXmlMaxAttributeUnits) {
        value.clear();
        return E_FAIL;
    }
    value = attribute.value();
    return S_OK;
}

HRESULT XmlSetAttribute(CMtDomNode element, const std::string& name, const std::string& value)
{
    if (element.type() != pugi::node_element || name.empty())
        return E_FAIL;
    // An existing attribute is overwritten in place, so a name is not added twice.
    pugi::xml_attribute attribute = element.attribute(name.c_str());
    if (!attribute)
        attribute = element.append_attribute(name.c_str());
    return attribute && attribute.set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
}

bool XmlParseInt(const std::string& text, int& value)
{
    bool plus = false;
    const char* p = SkipBlanks(text, plus);
    if (plus && *p == '-')
        return false;
    int parsed = 0;
    // Parsing stops at the first character that does not fit, so "12abc" gives 12. No digits or a
    // number too large for int fails, and value then keeps its old content.
    const auto [end, ec] = std::from_chars(p, text.c_str() + text.size(), parsed);
    if (ec != std::errc() || end == p)
        return false;
    value = parsed;
    return true;
}

bool XmlParseDouble(const std::string& text, double& value)
{
    bool plus = false;
    const char* p = SkipBlanks(text, plus);
    if (plus && *p == '-')
        return false;
    double parsed = 0.0;
    const auto [end, ec] = std::from_chars(p, text.c_str() + text.size(), parsed);
    // A number outside the range of double is accepted; from_chars leaves parsed untouched then,
    // so the result is 0.0.
    if (end == p || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return false;
    value = parsed;
    return true;
}

std::string XmlFormatDouble(double value)
{
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so the buffer suffices.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return "0.000000";
    std::string text(buffer, end);
    if (text.size() > 99)
        text.resize(99);
    return text;
}

HRESULT XmlGetIntAttribute(CMtDomNode element, const std::string& name, int& value)
{
    std::string text;
    const HRESULT hr = XmlGetAttribute(element, name, text);
    // S_OK tells only that the attribute was read. Text that is not a number leaves value
    // unchanged, so callers should set a default first.
    if (hr == S_OK)
        (void)XmlParseInt(text, value);
    return hr;
}

HRESULT XmlSetIntAttribute(CMtDomNode element, const std::string& name, int value)
{
    char buffer[16];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return XmlSetAttribute(element, name, std::string(buffer, end));
}

// Unlike the int version, a missing attribute and unreadable text both give E_FAIL; value is
// unchanged in either case.
HRESULT XmlGetDoubleAttribute(CMtDomNode element, const std::string& name, double& value)
{
    std::string text;
    if (XmlGetAttribute(element, name, text) != S_OK)
        return E_FAIL;
    return XmlParseDouble(text, value) ? S_OK : E_FAIL;
}

HRESULT XmlSetDoubleAttribute(CMtDomNode element, const std::string& name, double value)
{
    return XmlSetAttribute(element, name, XmlFormatDouble(value));
}

std::string XmlNodeToText(CMtDomNode node)
{
    std::ostringstream out;
    if (node)
        node.print(out, "", pugi::format_raw);
    return out.str();
}

HRESULT XmlAppendText(CMtDomNode parent, const std::string& text)
{
    pugi::xml_document fragment;
    if (!parent || !fragment.load_buffer(text.data(), text.size()))
        return E_FAIL;
    const pugi::xml_node element = fragment.document_element();
    // append_copy makes a deep copy owned by the parent's document, so the element outlives
    // fragment. Only the root element is taken, and text that does not parse fails before parent
    // is changed.
    return element && parent.append_copy(element) ? S_OK : E_FAIL;
}
