// The power-cut recorder of the tests (powercut.c, preloaded into the
// processes it watches) and the rebuilding of what a power cut after any
// recorded call leaves: only what was synced.
#ifndef QELAPI_TESTS_POWERCUT_H
#define QELAPI_TESTS_POWERCUT_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qeltest {

class Recorder {
public:
    // Records the tree below `tree` (an absolute path without symbolic links).
    explicit Recorder(const std::string& tree);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Everything in the tree now counts as on the disk.
    void baseline();
    // The environment of a recorded process.
    std::map<std::string, std::string> env() const;
    // Recorded events since the baseline: the points where the power may go.
    size_t events() const;
    // The event's line (for messages).
    std::string event(size_t i) const;
    // True when a mark with this text comes among the first n events.
    bool marked(size_t n, const std::string& text) const;
    // Rebuilds into `into` (made anew) the tree as a power cut after the first
    // n events leaves it.
    void rebuild(size_t n, const std::string& into) const;

private:
    std::vector<std::string> lines() const;
    std::string tree_, dir_, log_;
    size_t baseLines_ = 0;
};

// The environment that preloads `shim` (with the sanitizers' runtime told that it is not
// first), with `more` besides.
std::map<std::string, std::string> preload(const std::string& shim, std::map<std::string, std::string> more);

// A process started with changes to the environment (testbed::spawn).
struct Proc {
    pid_t pid = -1;
    int fd = -1;
};
Proc start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
// Its exit code once it ends (128 + signal); its output in *out.
int finish(Proc& p, std::string* out = nullptr);

}  // namespace qeltest

#endif
