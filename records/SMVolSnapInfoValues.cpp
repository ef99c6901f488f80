/*
 * Stores and looks up name/value sets and credential strings held in maps of the record. The
 * readers of name/value sets share one helper that copies a stored set over the caller's map and
 * reports whether the key had an entry. Engine properties can be merged on writing, while the
 * other setters replace the whole value.
 */
#include "SMVolSnapInfo.h"

namespace {

// On a missing key this returns false and leaves a_values as it was. Otherwise stored names
// overwrite equal ones and the caller's other names stay, so {a=1, b=2} read over {b=9, c=3} gives
// {a=1, b=2, c=3}.
template <typename Map, typename Key>
bool addStored(const Map& a_stored, const Key& a_key, std::map<std::string, std::string>& a_values)
{
    auto it = a_stored.find(a_key);
    if (it == a_stored.end())
        return false;
    for (const auto& pair : it->second)
        a_values[pair.first] = pair.second;
    return true;
}

} // namespace

std::string SMVolSnapInfo::getESXServerCredentials(int a_volumeId) const
{
    auto it = m_esxServerCredentials.find(a_volumeId);
    // An unknown volume gives an empty string, which the caller cannot tell from stored empty
    // credentials.
    return it == m_esxServerCredentials.end() ? std::string() : it->second;
}

void SMVolSnapInfo::setESXServerCredentials(int a_volumeId, std::string const& a_credentials)
{
    m_esxServerCredentials[a_volumeId] = a_credentials;
}

bool SMVolSnapInfo::getSnapOpProperties(int a_engineId, std::map<std::string, std::string>& a_values) const
{
    return addStored(m_snapOpProperties, a_engineId, a_values);
}

bool SMVolSnapInfo::setSnapOpProperties(int a_engineId, std::map<std::string, std::string> const& a_values,
                                        bool a_merge)
{
    // The lookup creates the entry, so even an empty a_values makes getSnapOpProperties return
    // true for this engine afterwards.
    NameValues& stored = m_snapOpProperties[a_engineId];
    if (!a_merge)
        stored.clear();
    for (const auto& pair : a_values)
        stored[pair.first] = pair.second;
    return true;
}

bool SMVolSnapInfo::getCloudSnapMetadata(int a_snapId, int a_engineId,
                                         std::map<std::string, std::string>& a_values) const
{
    return addStored(m_cloudSnapMetadata, std::make_pair(a_snapId, a_engineId), a_values);
}

void SMVolSnapInfo::setCloudSnapMetadata(int a_snapId, int a_engineId, std::map<std::string, std::string> const& a_values)
{
    // Replaces the set for this snapshot and engine pair; names absent from a_values are gone.
    m_cloudSnapMetadata[std::make_pair(a_snapId, a_engineId)] = a_values;
}

bool SMVolSnapInfo::getCloudCloneOptions(int a_snapId, int a_engineId,
                                         std::map<std::string, std::string>& a_values) const
{
    return addStored(m_cloudCloneOptions, std::make_pair(a_snapId, a_engineId), a_values);
}

void SMVolSnapInfo::setCloudCloneOptions(int a_snapId, int a_engineId, std::map<std::string, std::string> const& a_values)
{
    m_cloudCloneOptions[std::make_pair(a_snapId, a_engineId)] = a_values;
}
