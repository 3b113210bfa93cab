#pragma once
// Node and attribute helpers of the XML document layer. Numbers are written and read
// in the C locale's form whatever the user's locale is. A node that is not an element
// gives E_FAIL and no change for every attribute operation.

#include <string>

#include "model/formats/CMtDomCursor.h"
#include "platform/Result.h"

// Attribute values of this many UTF-16 units or more are refused on reading.
inline constexpr size_t kXmlMaxAttributeUnits = 255;

[[nodiscard]] std::string XmlGetNodeName(CMtDomNode node);
// True for an element whose name equals `name` without regard to case.
[[nodiscard]] bool XmlIsElement(CMtDomNode node, const std::string& name);
// All text below the node, in document order.
[[nodiscard]] std::string XmlGetText(CMtDomNode node);
// Replaces the node's content by one text; E_FAIL for a node that cannot hold one.
[[nodiscard]] HRESULT XmlSetText(CMtDomNode node, const std::string& text);

// A node and everything below it as XML text, and that text appended as the last
// child of `parent` (E_FAIL when it is not one well-formed element).
[[nodiscard]] std::string XmlNodeToText(CMtDomNode node);
[[nodiscard]] HRESULT XmlAppendText(CMtDomNode parent, const std::string& text);

// 0 with the value; 1 when the attribute is missing (value untouched); E_FAIL, value
// emptied, when the value is too long.
[[nodiscard]] HRESULT XmlGetAttribute(CMtDomNode element, const std::string& name, std::string& value);
[[nodiscard]] HRESULT XmlSetAttribute(CMtDomNode element, const std::string& name, const std::string& value);
// Reads a leading decimal integer (blanks and sign allowed); `value` keeps its old
// value when the text holds none. The result is that of XmlGetAttribute.
HRESULT XmlGetIntAttribute(CMtDomNode element, const std::string& name, int& value);
[[nodiscard]] HRESULT XmlSetIntAttribute(CMtDomNode element, const std::string& name, int value);
// Reads a leading floating-point number; 0 when one was read, else E_FAIL with
// `value` untouched.
HRESULT XmlGetDoubleAttribute(CMtDomNode element, const std::string& name, double& value);
// Writes fixed notation with six decimals ("88200.000000"), at most 99 characters.
[[nodiscard]] HRESULT XmlSetDoubleAttribute(CMtDomNode element, const std::string& name, double value);

// Text forms used by the helpers above, also for writers that produce XML as text.
[[nodiscard]] std::string XmlFormatDouble(double value);
[[nodiscard]] bool XmlParseInt(const std::string& text, int& value);
[[nodiscard]] bool XmlParseDouble(const std::string& text, double& value);
