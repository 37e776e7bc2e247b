#pragma once

#include <string>
#include <vector>

#include "pkg/Forward.h"

namespace pkg {

class IPkgEntryIteratorImpl {
public:
    virtual void release() = 0;
    virtual bool hasNext() = 0;
    virtual SPRefType<IPkgEntry> next() = 0;

protected:
    virtual ~IPkgEntryIteratorImpl() = default;
};

// Walks a snapshot of entry names taken at creation; names removed since are
// skipped. The pattern is empty (everything) or a wildcard pattern where "*"
// matches any run of characters and "?" one character.
class BasePkgEntryIteratorImpl : public IPkgEntryIteratorImpl {
public:
    void release() override { delete this; }
    bool hasNext() override;
    SPRefType<IPkgEntry> next() override;

    static bool matches(const std::string& pattern, const std::string& name);

protected:
    BasePkgEntryIteratorImpl(std::vector<std::string> names, std::string pattern);
    ~BasePkgEntryIteratorImpl() override = default;
    // The entry for a name, null when it is gone.
    virtual SPRefType<IPkgEntry> lookup(const std::string& name) = 0;

private:
    void advance();

    std::vector<std::string> m_names;
    std::string m_pattern;
    std::size_t m_index = 0;
    SPRefType<IPkgEntry> m_next;
    bool m_primed = false;
};

// The iterator clients use:
//   BasePkgEntryIterator it(package, "");
//   while (it.hasNext()) { SPRefType<IPkgEntry> entry = it.next(); ... }
class BasePkgEntryIterator {
public:
    BasePkgEntryIterator(const SPRefType<IPackage>& package, const std::string& pattern);
    // Entries below a directory.
    BasePkgEntryIterator(const SPRefType<IPkgDirectory>& directory, const std::string& pattern);

    bool hasNext() { return m_impl->hasNext(); }
    // The next entry; throws 21 after the last one.
    SPRefType<IPkgEntry> next();

private:
    SPRefType<IPkgEntryIteratorImpl> m_impl;
};

} // namespace pkg
