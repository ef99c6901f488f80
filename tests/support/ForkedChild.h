#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

// In a child after its fork, and again after any change of user (which
// clears it): has the child killed when its parent ends. False where that
// could not be set or the parent a_parent (its pid saved before the fork)
// has already ended: the child should then end at once. Async-signal-safe.
bool diesWithParent(pid_t a_parent);

// A child process of the test's that dies with the test however it ends:
// an assertion that returns, an exception, or a kill of the test's process.
// The child leads a process group of its own, so that what it starts (a
// script's background child) goes with it: a guardian in that group, a
// second child of the test's, ends the group when the test's process ends,
// and the object ends it on every way out of the test's scope.
//
//     ForkedChild child;
//     ASSERT_TRUE(child.started());
//     if (child.inChild()) { ...; ::_exit(0); }
//
// Fork from the test's own thread: a child's parent-death signal comes when
// the thread that forked it ends, so a fork from another thread is refused.
// The child runs once the guardian is in place; only async-signal-safe calls
// there, the test may have threads. It ends with ::_exit, never by
// returning.
// One read of a_fd (a pipe from a child) that waits at most a_bound: what
// read gives, or -1 with errno ETIMEDOUT when the bound ran out. The caller
// holds no write end of the pipe, so a child that ends without writing
// reads as its end.
ssize_t readWithin(int a_fd, void* a_buffer, size_t a_size, std::chrono::milliseconds a_bound);

class ForkedChild {
public:
    ForkedChild();
    ~ForkedChild() { end(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool started() const { return m_pid >= 0; }
    bool inChild() const { return m_pid == 0; }
    // The child's pid in the parent; its process group has the same id.
    pid_t pid() const { return m_pid; }

    // In the child, after a change of user: diesWithParent with the test's pid.
    bool diesWithTest() const { return diesWithParent(m_parent); }

    // Waits up to a_bound for the child to end by itself, with its status
    // as waitpid gives it in a_status; false where the bound ran out (or
    // nothing was started). Its group is ended and reaped either way.
    bool waitFor(std::chrono::milliseconds a_bound, int& a_status);
    // Kills the child's group (SIGKILL) and reaps the child and the guardian.
    void end();

private:
    // Kills the group and reaps the guardian while the child is unreaped,
    // which keeps the group's id from being given to another process.
    void endGroup();

    pid_t m_parent;
    pid_t m_pid = -1;
    pid_t m_guardian = -1;
};
