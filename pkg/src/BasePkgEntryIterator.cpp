/*
 * Walks a list of entry names, keeping those that match a wildcard pattern and that lookup
 * resolves to an entry. hasNext loads one entry ahead and sets a flag, and next hands that entry
 * over and clears the flag, so each entry is fetched once. The public iterator wraps an
 * implementation that the package creates for a folder key, or an empty key for the whole package,
 * and turns exhaustion into an exception.
 */
#include "pkg/BasePkgEntryIterator.h"

#include "pkg/IPackage.h"
#include "pkg/IPkgFile.h"
#include "pkg/PackageException.h"
#include "pkg/PkgPath.h"

namespace pkg {

BasePkgEntryIteratorImpl::BasePkgEntryIteratorImpl(std::vector<std::string> names, std::string pattern)
    : m_names(std::move(names)), m_pattern(std::move(pattern))
{
}

bool BasePkgEntryIteratorImpl::matches(const std::string& pattern, const std::string& name)
{
    // Wildcard match with one point of return for the last "*".
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::string::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::string::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" accepts "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void BasePkgEntryIteratorImpl::advance()
{
    m_next.reset();
    while (m_index < m_names.size()) {
        const std::string& name = m_names[m_index++];
        // An empty pattern keeps every name.
        if (!m_pattern.empty() && !matches(m_pattern, name))
            continue;
        // Names that lookup does not resolve are skipped without error.
        if (SPRefType<IPkgEntry> entry = lookup(name)) {
            m_next = std::move(entry);
            return;
        }
    }
}

bool BasePkgEntryIteratorImpl::hasNext()
{
    if (!m_primed) {
        advance();
        m_primed = true;
    }
    return m_next != nullptr;
}

SPRefType<IPkgEntry> BasePkgEntryIteratorImpl::next()
{
    if (!hasNext())
        return nullptr;
    // Clearing the flag makes the next hasNext call move past this entry.
    m_primed = false;
    return std::move(m_next);
}

BasePkgEntryIterator::BasePkgEntryIterator(const SPRefType<IPackage>& package, const std::string& pattern)
{
    if (!package)
        throwPackageError(kPkgErrBadArgument, "no package");
    m_impl = package->createEntryIterator(std::string(), pattern);
}

BasePkgEntryIterator::BasePkgEntryIterator(const SPRefType<IPkgDirectory>& directory, const std::string& pattern)
{
    if (!directory)
        throwPackageError(kPkgErrBadArgument, "no directory");
    m_impl = directory->getPackage()->createEntryIterator(PkgPath::directoryKey(directory->getName()), pattern);
}

SPRefType<IPkgEntry> BasePkgEntryIterator::next()
{
    SPRefType<IPkgEntry> entry = m_impl->next();
    if (!entry)
        throwPackageError(kPkgErrEntryNotFound, "no more entries");
    return entry;
}

} // namespace pkg
