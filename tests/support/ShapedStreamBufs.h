#pragma once

#include <algorithm>
#include <streambuf>
#include <string>
#include <utility>

// Stream buffers of unusual shapes, for readers that look into the get area.

// Hands its text out through a get area of at most a_window bytes, so that
// lines cross the end of the buffer everywhere.
class WindowStreamBuf : public std::streambuf {
public:
    WindowStreamBuf(std::string a_text, size_t a_window) : m_text(std::move(a_text)), m_window(a_window)
    {
        setg(m_text.data(), m_text.data(), m_text.data());
    }

protected:
    int_type underflow() override
    {
        char* at = gptr();
        char* end = m_text.data() + m_text.size();
        if (at == end)
            return traits_type::eof();
        setg(m_text.data(), at, at + std::min(m_window, static_cast<size_t>(end - at)));
        return traits_type::to_int_type(*at);
    }

private:
    std::string m_text;
    size_t m_window;
};

// No get area at all: every character comes through underflow and uflow.
class UnbufferedStreamBuf : public std::streambuf {
public:
    explicit UnbufferedStreamBuf(std::string a_text) : m_text(std::move(a_text)) {}

protected:
    int_type underflow() override
    {
        return m_at < m_text.size() ? traits_type::to_int_type(m_text[m_at]) : traits_type::eof();
    }
    int_type uflow() override
    {
        return m_at < m_text.size() ? traits_type::to_int_type(m_text[m_at++]) : traits_type::eof();
    }

private:
    std::string m_text;
    size_t m_at = 0;
};
