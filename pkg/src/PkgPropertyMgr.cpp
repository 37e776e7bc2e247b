/*
 * Keeps string properties per entry path and integer name, and reads and writes them as an XML
 * properties file. set, get and erase edit a map of maps whose empty path holds package-level
 * values, and they mark it modified. Writing emits only paths with a generic name, and within them
 * only names that have an XML key, under package or entry elements. Reading drives a parser with
 * MyEventHandler, a state machine over places in the document that calls set for each prop's text
 * and fails on any element out of place.
 */
#include "pkg/PkgPropertyMgr.h"

#include "pkg/PkgPath.h"
#include "pkg/PropertyNames.h"

namespace pkg {

namespace {

// Linear search by name; returns a pointer into attributes, valid only while they live, or null
// when the attribute is absent.
const std::string* attribute(const XMLAttributes& attributes, const char* name)
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

// Escapes the characters that could end a double-quoted attribute or start markup; apostrophes
// pass through because every attribute is written in double quotes.
void appendEscaped(std::string& out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
}

void appendProperties(std::string& out, const PkgPropertyMgr::PropertyMap& properties)
{
    for (const auto& [name, value] : properties) {
        const char* key = PkgPropertyMgr::keyFor(name);
        // Names without a file key are skipped and never reach the file.
        if (!key)
            continue;
        out += "<prop key=\"";
        out += key;
        out += "\">";
        appendEscaped(out, value);
        out += "</prop>\n";
    }
}

bool hasGeneric(const PkgPropertyMgr::PropertyMap& properties)
{
    for (const auto& entry : properties) {
        if (isGenericProperty(entry.first))
            return true;
    }
    return false;
}

} // namespace

bool PkgPropertyMgr::get(const std::string& path, int name, std::string& value) const
{
    auto forPath = m_properties.find(path);
    if (forPath == m_properties.end())
        return false;
    auto found = forPath->second.find(name);
    if (found == forPath->second.end())
        return false;
    value = found->second;
    return true;
}

void PkgPropertyMgr::set(const std::string& path, int name, const std::string& value)
{
    m_modified = true;
    if (value.empty() && isGenericProperty(name)) {
        // An empty generic property cannot be told from a missing one in
        // the properties file: setting it empty removes it.
        auto forPath = m_properties.find(path);
        if (forPath != m_properties.end()) {
            forPath->second.erase(name);
            if (forPath->second.empty())
                m_properties.erase(forPath);
        }
        return;
    }
    // Creates the path's inner map on first use.
    m_properties[path][name] = value;
}

void PkgPropertyMgr::erase(const std::string& path)
{
    // Erasing an absent path leaves the modified flag untouched.
    if (m_properties.erase(path) > 0)
        m_modified = true;
}

void PkgPropertyMgr::erasePrefix(const std::string& folder)
{
    // Works as a prefix match over sorted keys: from lower_bound, every key starting with folder
    // follows contiguously. With folder "a/", both "a/" and "a/b" go but "ab" stays, since '/'
    // sorts before 'b'.
    for (auto it = m_properties.lower_bound(folder); it != m_properties.end() && it->first.compare(0, folder.size(), folder) == 0;) {
        it = m_properties.erase(it);
        m_modified = true;
    }
}

void PkgPropertyMgr::clear()
{
    m_properties.clear();
    // Clearing also resets modified, so an empty manager counts as unchanged.
    m_modified = false;
}

bool PkgPropertyMgr::hasGenericProperties() const
{
    for (const auto& entry : m_properties) {
        if (hasGeneric(entry.second))
            return true;
    }
    return false;
}

const char* PkgPropertyMgr::keyFor(int name)
{
    switch (name) {
    case kPropDateTime: return "datetime";
    case kPropMacType: return "mac_type";
    case kPropMacCreator: return "mac_creator";
    default: return nullptr;
    }
}

// The inverse of keyFor; an unknown key gives -1, which makes characterData ignore that prop's
// text.
int PkgPropertyMgr::nameForKey(const std::string& key)
{
    if (key == "datetime")
        return kPropDateTime;
    if (key == "mac_type")
        return kPropMacType;
    if (key == "mac_creator")
        return kPropMacCreator;
    return -1;
}

bool PkgPropertyMgr::readPropertiesFile(const char* data, std::size_t size, IXMLParser& parser)
{
    MyEventHandler handler(*this);
    bool parsed = parser.parse(data, size, handler);
    // The handler can reject content the parser accepts, so both must succeed. Values already read
    // stay set even when false is returned.
    return parsed && !handler.failed();
}

std::string PkgPropertyMgr::writePropertiesFile() const
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<pkgProperties xmlns=\"";
    out += kNamespaceURI;
    out += "\">\n";
    // Package-level generic properties are kept inside "package" so that
    // they survive a round trip; without any the element stays empty.
    auto packageProperties = m_properties.find(std::string());
    if (packageProperties != m_properties.end() && hasGeneric(packageProperties->second)) {
        out += "<package>\n";
        appendProperties(out, packageProperties->second);
        out += "</package>\n";
    } else {
        out += "<package/>\n";
    }
    out += "<entries>\n";
    for (const auto& [path, properties] : m_properties) {
        // The empty path was written under package above. Paths without any generic name are left
        // out so that no empty entry is written.
        if (path.empty() || !hasGeneric(properties))
            continue;
        out += "<entry path=\"";
        appendEscaped(out, path);
        out += "\">\n";
        appendProperties(out, properties);
        out += "</entry>\n";
    }
    out += "</entries>\n";
    out += "</pkgProperties>\n";
    return out;
}

bool PkgPropertyMgr::MyEventHandler::startElement(const std::string& name, const XMLAttributes& attributes)
{
    if (m_failed)
        return false;
    // m_place tracks the open element, and each start moves one level down. The document accepts
    // one pkgProperties, and Root accepts package and entries once each.
    switch (m_place) {
    case Place::Document:
        if (name != "pkgProperties" || m_seenRoot)
            return fail();
        m_seenRoot = true;
        m_place = Place::Root;
        return true;
    case Place::Root:
        if (name == "package" && !m_seenPackage) {
            m_seenPackage = true;
            m_place = Place::Package;
            return true;
        }
        if (name == "entries" && !m_seenEntries) {
            m_seenEntries = true;
            m_place = Place::Entries;
            return true;
        }
        return fail();
    case Place::Entries: {
        const std::string* path = attribute(attributes, "path");
        if (name != "entry" || !path || path->empty())
            return fail();
        // The path is stored as a key, so "/a/b" and "a/b" name the same entry.
        m_entryPath = PkgPath::key(*path);
        m_place = Place::Entry;
        return true;
    }
    case Place::Package:
    case Place::Entry: {
        const std::string* key = attribute(attributes, "key");
        if (name != "prop" || !key || key->empty())
            return fail();
        // An unknown key is accepted, but it yields -1 and its text is dropped.
        m_propName = nameForKey(*key);
        m_place = m_place == Place::Package ? Place::PackageProp : Place::EntryProp;
        return true;
    }
    default:
        // Nothing may nest inside a "prop".
        return fail();
    }
}

bool PkgPropertyMgr::MyEventHandler::endElement(const std::string& name)
{
    if (m_failed)
        return false;
    (void)name;
    // The name is not compared: an end only undoes the last start by moving one level up, and
    // leaving a prop clears m_propName. An end at Document fails.
    switch (m_place) {
    case Place::Root: m_place = Place::Document; break;
    case Place::Package:
    case Place::Entries: m_place = Place::Root; break;
    case Place::Entry: m_place = Place::Entries; break;
    case Place::PackageProp:
        m_place = Place::Package;
        m_propName = -1;
        break;
    case Place::EntryProp:
        m_place = Place::Entry;
        m_propName = -1;
        break;
    default: return fail();
    }
    return true;
}

bool PkgPropertyMgr::MyEventHandler::characterData(const std::string& text)
{
    if (m_failed)
        return false;
    // Text outside a prop, or inside a prop with an unknown key, finds m_propName at -1 and is
    // ignored.
    if (m_propName < 0)
        return true;
    if (m_place == Place::PackageProp)
        m_manager.set(std::string(), m_propName, text);
    else if (m_place == Place::EntryProp)
        m_manager.set(m_entryPath, m_propName, text);
    return true;
}

} // namespace pkg
