#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/Network.h"

// A network in process: a message sent in a session is handed to the peer
// function, whose answer is what the session receives next. Attaching,
// sending and receiving can be made to fail. Records what was attached to
// and sent. Installed for the life of the object.
class LoopbackNetwork : public NetworkService {
public:
    struct Attach {
        std::string host;
        std::string service;
        std::string localName;
        int timeout = 0;
    };
    struct Message {
        unsigned int type = 0;
        std::vector<unsigned char> bytes;
    };

    LoopbackNetwork() : m_use(*this) {}

    // The peer: takes a message, returns its answer.
    std::function<Message(const Message&)> peer;
    NetworkReply attachFailure;   // a non-empty text makes attaching fail
    NetworkReply sendFailure;
    NetworkReply receiveFailure;
    bool receiveTimesOut = false;

    std::vector<Attach> attached;
    std::vector<Message> sentMessages;
    std::vector<int> receiveTimeouts;

    std::unique_ptr<NetworkSession> attach(const std::string& a_host, const std::string& a_service,
                                           const std::string& a_localName, int a_timeout, bool&,
                                           NetworkReply& a_reply) override
    {
        attached.push_back(Attach{a_host, a_service, a_localName, a_timeout});
        if (!attachFailure.text.empty()) {
            a_reply = attachFailure;
            return nullptr;
        }
        return std::unique_ptr<NetworkSession>(new Session(*this));
    }

private:
    class Session : public NetworkSession {
    public:
        explicit Session(LoopbackNetwork& a_network) : m_network(a_network) {}

        bool send(unsigned int a_type, const std::vector<unsigned char>& a_bytes, bool&, NetworkReply& a_reply) override
        {
            Message message{a_type, a_bytes};
            m_network.sentMessages.push_back(message);
            if (!m_network.sendFailure.text.empty()) {
                a_reply = m_network.sendFailure;
                return false;
            }
            if (m_network.peer)
                m_answers.push_back(m_network.peer(message));
            return true;
        }

        bool receive(unsigned int& a_type, std::vector<unsigned char>& a_bytes, int a_timeout, bool& a_timedOut,
                     NetworkReply& a_reply) override
        {
            m_network.receiveTimeouts.push_back(a_timeout);
            if (m_network.receiveTimesOut) {
                a_timedOut = true;
                a_reply.text = "timed out";
                return false;
            }
            if (!m_network.receiveFailure.text.empty()) {
                a_reply = m_network.receiveFailure;
                return false;
            }
            if (m_answers.empty()) {
                a_reply.text = "no answer from the peer";
                return false;
            }
            a_type = m_answers.front().type;
            a_bytes = std::move(m_answers.front().bytes);
            m_answers.pop_front();
            return true;
        }

    private:
        LoopbackNetwork& m_network;
        std::deque<Message> m_answers;
    };

    ScopedNetworkService m_use;
};
