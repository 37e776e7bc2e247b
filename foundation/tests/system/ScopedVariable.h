/*
 * The constructor saves the variable's current value, if any, and the destructor writes it back or
 * removes the variable, so any Set or Unset in between is undone. Copying is deleted so the saved
 * state is restored once.
 */
#pragma once
// Sets or unsets an environment variable for a test and restores it after.

#include <cstdlib>
#include <optional>
#include <string>

namespace kqtest {

class ScopedVariable {
public:
    explicit ScopedVariable(const char* name) : m_name(name)
    {
        if (const char* value = std::getenv(name))
            m_saved = value;
    }
    ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name) { Set(value); }
    ~ScopedVariable()
    {
        if (m_saved)
            setenv(m_name.c_str(), m_saved->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void Set(const std::string& value) { setenv(m_name.c_str(), value.c_str(), 1); }
    void Unset() { unsetenv(m_name.c_str()); }

private:
    std::string m_name;
    // Empty when the variable was unset at construction; an empty string counts as a set value.
    std::optional<std::string> m_saved;
};

}
