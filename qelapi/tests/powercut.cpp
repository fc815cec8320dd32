/*
 * Turns the log of the preloaded shim into directory trees, one for each point where the power may
 * go. A Recorder first writes the starting tree into the log in the shim's own line format, so
 * that rebuild replays the baseline and the recorded calls with one loop. The number of lines at
 * that moment splits the log, and event numbers count from there. So baseline comes first, then
 * processes run with env(), and the events are read once those have ended. The helpers at the end
 * start a process and collect its output and exit code.
 */
#include "qelapi/tests/powercut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testbed/spawn.h"

namespace qeltest {

namespace {

// An empty line gives no fields, which rebuild skips.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string x;
    while (std::getline(ss, x, '\t')) f.push_back(x);
    return f;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    if (in) out << in.rdbuf();
    return static_cast<bool>(out);
}

}  // namespace

// The log, its lock file and the copied contents lie in a new directory of their own, so one
// removal at the end takes them all.
Recorder::Recorder(const std::string& tree) : tree_(tree) {
    char tmpl[] = "/tmp/qelapi-powercut-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    dir_ = d;
    log_ = dir_ + "/log";
}

Recorder::~Recorder() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir_.c_str());
}

void Recorder::baseline() {
    std::ofstream log(log_, std::ios::trunc);
    unsigned n = 0;
    // Directories before their entries' lines do not matter: lines only set state.
    std::vector<std::string> todo = {tree_};
    while (!todo.empty()) {
        std::string d = todo.back();
        todo.pop_back();
        struct stat ds;
        if (stat(d.c_str(), &ds) != 0) continue;
        log << "L\t" << ds.st_ino;
        DIR* dh = opendir(d.c_str());
        while (dirent* e = dh ? readdir(dh) : nullptr) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string p = d + "/" + name;
            struct stat st;
            if (lstat(p.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                log << "\t" << name << "\t" << st.st_ino << "\td";
                todo.push_back(p);
            } else if (S_ISREG(st.st_mode)) {
                log << "\t" << name << "\t" << st.st_ino << "\tf";
                std::string blob = dir_ + "/base." + std::to_string(++n);
                copyFile(p, blob);
                // These lines wait in a side file because the directory's own line in the log is
                // still being written.
                std::ofstream(log_ + ".files", std::ios::app) << "F\t" << st.st_ino << "\t" << blob << "\n";
            }
        }
        if (dh) closedir(dh);
        log << "\n";
    }
    log.close();
    // File lines after every directory line: the first line names the root.
    std::ifstream files(log_ + ".files");
    std::ofstream(log_, std::ios::app) << files.rdbuf();
    unlink((log_ + ".files").c_str());
    // Lines after this count are events: with 7 baseline lines, event 0 is the eighth line.
    baseLines_ = lines().size();
}

std::map<std::string, std::string> Recorder::env() const {
    return preload(POWERCUT_PATH, {{"QELTEST_PC_ROOT", tree_}, {"QELTEST_PC_LOG", log_}});
}

std::map<std::string, std::string> preload(const std::string& shim, std::map<std::string, std::string> more) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added behind options already set: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0. An ASAN_OPTIONS or LD_PRELOAD entry already in
    // `more` is replaced.
    more["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                           "verify_asan_link_order=0";
    more["LD_PRELOAD"] = shim;
    return more;
}

std::vector<std::string> Recorder::lines() const {
    std::vector<std::string> v;
    std::ifstream in(log_);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty()) v.push_back(l);
    return v;
}

size_t Recorder::events() const { return lines().size() - baseLines_; }

std::string Recorder::event(size_t i) const {
    auto v = lines();
    return baseLines_ + i < v.size() ? v[baseLines_ + i] : std::string();
}

bool Recorder::marked(size_t n, const std::string& text) const {
    auto v = lines();
    for (size_t i = baseLines_; i < baseLines_ + n && i < v.size(); ++i)
        if (v[i] == "M\t" + text) return true;
    return false;
}

void Recorder::rebuild(size_t n, const std::string& into) const {
    using Key = std::pair<std::string, int>;  // inode, incarnation
    struct Entry {
        std::string name;
        Key key;
        bool dir;
    };
    // Inode numbers are used again after a file dies, so each D line raises the number's
    // incarnation. Say a synced directory names inode 12, that file dies and a new one gets 12:
    // the new content is kept under (12, 1), while the old listing still leads to (12, 0) and the
    // old bytes.
    std::map<std::string, int> inc;
    std::map<Key, std::string> content;
    std::map<Key, std::vector<Entry>> dirs;
    Key root;
    bool haveRoot = false;
    auto v = lines();
    // A later line replaces an earlier one for the same key, so what stays is the last sync before
    // the cut. With n = 0 only the baseline is replayed.
    for (size_t i = 0; i < baseLines_ + n && i < v.size(); ++i) {
        auto f = split(v[i]);
        if (f.empty()) continue;
        if (f[0] == "F" && f.size() == 3) {
            content[{f[1], inc[f[1]]}] = f[2];
        } else if (f[0] == "L" && f.size() >= 2) {
            Key k{f[1], inc[f[1]]};
            if (!haveRoot) root = k, haveRoot = true;
            std::vector<Entry> es;
            // Entries come in threes from field 2 on: two entries make 8 fields, and j takes 2 and
            // 5.
            for (size_t j = 2; j + 2 < f.size(); j += 3)
                es.push_back(Entry{f[j], {f[j + 1], inc[f[j + 1]]}, f[j + 2] == "d"});
            dirs[k] = es;
        } else if (f[0] == "D" && f.size() == 2) {
            ++inc[f[1]];
        }
    }
    std::string cmd = "rm -rf '" + into + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::vector<std::pair<Key, std::string>> todo = {{root, into}};
    while (!todo.empty()) {
        auto [k, path] = todo.back();
        todo.pop_back();
        // The parent exists by now, since a directory is pushed only while its parent's entries
        // are handled.
        mkdir(path.c_str(), 0700);
        auto d = dirs.find(k);
        if (d == dirs.end()) continue;  // never synced: empty
        for (const Entry& e : d->second) {
            std::string p = path + "/" + e.name;
            if (e.dir) {
                todo.push_back({e.key, p});
                continue;
            }
            auto c = content.find(e.key);
            if (c != content.end()) {
                copyFile(c->second, p);
            } else {
                int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // never synced: empty
                if (fd >= 0) close(fd);
            }
            // The log holds no modes, so every rebuilt file gets this one.
            chmod(p.c_str(), 0600);
        }
    }
}

Proc start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    Proc p;
    p.pid = testbed::spawn(argv, env, "", "", &p.fd);
    return p;
}

int finish(Proc& p, std::string* out) {
    // The output is read to its end before the wait: a child that fills the pipe would block in
    // its write while this waited for its exit.
    std::string text;
    char buf[4096];
    ssize_t n;
    while (p.fd >= 0 && (n = read(p.fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (p.fd >= 0) close(p.fd);
    p.fd = -1;
    int st = 0;
    if (p.pid <= 0 || waitpid(p.pid, &st, 0) != p.pid) return -1;
    // A second finish on the same process finds no pid and returns -1.
    p.pid = -1;
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace qeltest
