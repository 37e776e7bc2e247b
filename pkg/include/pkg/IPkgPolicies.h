#pragma once

#include <map>

namespace pkg {

// Policy ids and their bits.
enum PkgPolicyId : int {
    // How a missing or non-conforming "mimetype" entry is treated at open.
    kPolicyMimetype = 100,
};

enum PkgMimetypePolicyBits : long {
    // Rewrite a non-conforming mimetype as the conforming first entry
    // (the package becomes modified).
    kMimetypeRepair = 1,
    // Refuse the package (errors 46 and 47).
    kMimetypeRequire = 2,
};

// Read-only policy values handed to the factory. Unknown ids read as 0.
class IPkgPolicies {
public:
    virtual ~IPkgPolicies() = default;
    virtual long getPolicy(int id) const = 0;
};

// A plain table of policy values.
class PkgPolicies final : public IPkgPolicies {
public:
    void setPolicy(int id, long value) { m_values[id] = value; }
    long getPolicy(int id) const override
    {
        auto found = m_values.find(id);
        return found == m_values.end() ? 0 : found->second;
    }

private:
    std::map<int, long> m_values;
};

} // namespace pkg
