#pragma once

#include <map>
#include <string>

#include "pkg/IXMLParser.h"

namespace pkg {

// Package and entry properties, kept per path (the package itself under the
// empty path) as a map from property name to value, with a modified flag.
// Also reads and writes the properties file "META-INF/pkgproperties.xml",
// which holds the generic properties (2000..2002).
class PkgPropertyMgr {
public:
    using PropertyMap = std::map<int, std::string>;

    static constexpr const char* kPropertiesFileName = "META-INF/pkgproperties.xml";
    // The default namespace of the properties file's root element.
    static constexpr const char* kNamespaceURI = "urn:talvo:zpk:pkgproperties:1.0";

    bool get(const std::string& path, int name, std::string& value) const;
    void set(const std::string& path, int name, const std::string& value);
    // Forgets the properties of a path, or of every path below a folder.
    void erase(const std::string& path);
    void erasePrefix(const std::string& folder);
    void clear();

    bool hasGenericProperties() const;
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    const std::map<std::string, PropertyMap>& all() const { return m_properties; }

    // Reads the properties file through `parser`. Properties read before the
    // handler refuses an event are kept. Returns true when the whole file
    // was accepted.
    bool readPropertiesFile(const char* data, std::size_t size, IXMLParser& parser);
    // The properties file for the generic properties held now.
    std::string writePropertiesFile() const;

    // "datetime", "mac_type", "mac_creator" for 2000..2002, else null.
    static const char* keyFor(int name);
    // The property for a key, -1 for other keys.
    static int nameForKey(const std::string& key);

    // Accepts exactly the structure of the properties file (see the docs);
    // any other element, one at a wrong depth or place, a repeated
    // pkgProperties, package or entries element, or a missing attribute
    // fails that event and every later one.
    class MyEventHandler : public IXMLParser_EventHandler {
    public:
        explicit MyEventHandler(PkgPropertyMgr& manager) : m_manager(manager) {}
        bool startElement(const std::string& name, const XMLAttributes& attributes) override;
        bool endElement(const std::string& name) override;
        bool characterData(const std::string& text) override;
        bool failed() const { return m_failed; }

    private:
        bool fail()
        {
            m_failed = true;
            return false;
        }

        enum class Place { Document, Root, Package, Entries, Entry, PackageProp, EntryProp };
        PkgPropertyMgr& m_manager;
        Place m_place = Place::Document;
        bool m_seenRoot = false;
        bool m_seenPackage = false;
        bool m_seenEntries = false;
        bool m_failed = false;
        std::string m_entryPath;
        int m_propName = -1;
    };

private:
    std::map<std::string, PropertyMap> m_properties;
    bool m_modified = false;
};

} // namespace pkg
