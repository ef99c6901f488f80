/*
 * Changes the process environment pair by pair, noting each former value first, so that the
 * destructor can undo the changes.
 */
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets (or, with a null value, removes) environment variables for its
// lifetime and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> a_vars)
    {
        for (const auto& var : a_vars) {
            const char* old = std::getenv(var.first);
            m_saved.emplace_back(var.first, old ? std::optional<std::string>(old) : std::nullopt);
            if (var.second)
                ::setenv(var.first, var.second, 1);
            else
                ::unsetenv(var.first);
        }
    }
    ~ScopedEnv()
    {
        // Backwards, so a name given twice gets back what it had before the list: with A unset,
        // the pairs A=1 and A=2 save "unset" and then "1", and undoing them sets "1", then unsets
        // A.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
