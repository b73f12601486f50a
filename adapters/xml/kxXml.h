#pragma once
// libkxXml: XML text writing (kxXmlSaveContext.h) and SAX parsing (kxXmlSaxParser.h) over the
// system's devices, on libxml2. This header: the library's start and stop, its version and text
// escaping.
//
// Files: kxXmlLibrary.cpp (start, stop, version, escaping), kxXmlSaveContext.cpp (writer and
// flushing), kxXmlSaxParser.cpp (pull and push parsing).

#include <string>

#include "kxSystem/kxLibraryVersion.h"

namespace kxXml {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxXml

namespace kx {
namespace xml {

// Counted start and stop: the first start starts the base system, checks the libxml2 version,
// initialises the parser and registers "libxml" in the library version register; the stop that
// balances it undoes all of that. Parsing and writing also work without a start.
void initializeXmlLibrary();
void finalizeXmlLibrary();

// text with the characters XML reserves replaced by entity or character references.
std::string EncodeSpecialChars(const std::string& text);

}  // namespace xml
}  // namespace kx
