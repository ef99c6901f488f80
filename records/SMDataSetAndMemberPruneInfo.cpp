/*
 * Collects hosts, data sets, members and relations in vectors and keeps maps from their ids to
 * vector positions. Each add method appends a copy first and then records its position, so the
 * maps stay in step as long as the vectors only grow.
 */
#include "SMDataSetAndMemberPruneInfo.h"

// Each index keeps the first element holding an id (emplace leaves an
// existing entry alone); the last-relation index is overwritten instead.

void SMDataSetAndMemberPruneInfo::addControlHost(const SMControlHostInfo& a_host)
{
    m_controlHosts.push_back(a_host);
    m_controlHostById.emplace(a_host.getControlHostId(), static_cast<long>(m_controlHosts.size() - 1));
}

void SMDataSetAndMemberPruneInfo::addDataSet(const SMDataSetOpInfo& a_dataSet)
{
    m_dataSets.push_back(a_dataSet);
    m_dataSetById.emplace(a_dataSet.getDataSetId(), static_cast<long>(m_dataSets.size() - 1));
}

void SMDataSetAndMemberPruneInfo::addDataSetMember(const SMDataSetMemberOpInfo& a_member)
{
    m_members.push_back(a_member);
    m_memberById.emplace(a_member.getDataSetMemberId(), static_cast<long>(m_members.size() - 1));
}

void SMDataSetAndMemberPruneInfo::addStorageService(const SMRelationOpInfo& a_relation)
{
    m_relations.push_back(a_relation);
    long position = static_cast<long>(m_relations.size() - 1);
    m_firstRelationById.emplace(a_relation.getSMRelationId(), position);
    // If relations at positions 0 and 3 share an id, the first-relation map stays at 0 and this
    // one moves on to 3.
    m_lastRelationById[a_relation.getSMRelationId()] = position;
    m_relationByNodeId.emplace(a_relation.getSMRelationNodeId(), position);
}
