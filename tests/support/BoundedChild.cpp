/*
 * Runs a test body in a forked child and turns what comes back over a pipe into a ChildEnd. The
 * child sends one letter for its verdict, then its text, and exits; the parent reads to the pipe's
 * end under a deadline, reaps the child and decodes the letter. The letter keeps even a wordless
 * verdict apart from a child that died without reporting.
 */
#include "BoundedChild.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ForkedChild.h"

namespace {

[[noreturn]] void runAndReport(const std::function<ChildEnd::Kind(std::string&)>& a_body, int a_fd)
{
    std::string said;
    const char kinds[] = {'P', 'F', 'S'};
    const ChildEnd::Kind kind = a_body(said);
    // TimedOut and Died are the parent's to give: a body that returns one is reported as 'F',
    // which also keeps the index inside kinds.
    said.insert(said.begin(), kind <= ChildEnd::Skipped ? kinds[kind] : 'F');
    for (size_t done = 0; done < said.size();) {
        const ssize_t n = ::write(a_fd, said.data() + done, said.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::_exit(0);
}

} // namespace

ChildEnd runBoundedChild(const std::function<ChildEnd::Kind(std::string&)>& a_body, std::chrono::seconds a_bound)
{
    using std::chrono::milliseconds;
    ChildEnd end;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        // The kind keeps its default, Died, here and where the fork fails.
        end.said = std::string("no pipe: ") + std::strerror(errno);
        return end;
    }
    ForkedChild child;
    if (child.inChild()) {
        ::close(report[0]);
        runAndReport(a_body, report[1]);
    }
    ::close(report[1]);
    if (!child.started()) {
        ::close(report[0]);
        end.said = "no child: the fork failed or was not from the test's own thread";
        return end;
    }

    const auto until = std::chrono::steady_clock::now() + a_bound;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now()),
                        milliseconds(0));
    };
    std::string said;
    ssize_t got;
    char buffer[4096];
    while ((got = readWithin(report[0], buffer, sizeof(buffer), left())) > 0)
        said.append(buffer, static_cast<size_t>(got));
    ::close(report[0]);
    // The report's end comes as the child exits: a moment more to reap it
    // and learn how it died.
    int status = 0;
    // Reaping gets at least a second, even with the bound used up: a report that ends 100 ms
    // before the bound still leaves 1000 ms, so the call can outlast a_bound.
    if (got != 0 || !child.waitFor(std::max(left(), milliseconds(1000)), status)) {
        child.end();
        end.kind = ChildEnd::TimedOut;
        end.said = said.empty() ? std::string() : said.substr(1);
        return end;
    }
    if (said.empty()) {
        end.kind = ChildEnd::Died;
        end.said = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                       : "exit status " + std::to_string(WEXITSTATUS(status));
        return end;
    }
    // "Sno disk" gives Skipped and "no disk".
    end.kind = said[0] == 'P' ? ChildEnd::Passed : said[0] == 'S' ? ChildEnd::Skipped : ChildEnd::Failed;
    end.said = said.substr(1);
    return end;
}
