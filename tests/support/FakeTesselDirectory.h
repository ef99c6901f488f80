#pragma once

#include <map>
#include <vector>

#include "platform/services/KXTessel.h"

// Tessel numbers by id, installed for the life of the object; records the
// ids asked for.
class FakeTesselDirectory : public TesselDirectory {
public:
    FakeTesselDirectory() : m_use(*this) {}

    void add(int a_nTesselId, int a_nNumber) { m_numbers[a_nTesselId] = a_nNumber; }
    const std::vector<int>& asked() const { return m_asked; }

    int getTesselNumber(int a_nTesselId, int& a_nNumber, std::string& a_strError) override
    {
        m_asked.push_back(a_nTesselId);
        auto it = m_numbers.find(a_nTesselId);
        if (it == m_numbers.end()) {
            a_strError = "unknown Tessel";
            return 1;
        }
        a_nNumber = it->second;
        return 0;
    }

private:
    std::map<int, int> m_numbers;
    std::vector<int> m_asked;
    ScopedTesselDirectory m_use;
};
