// Repository helpers: new directories are made durable in their parents.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "qelapi/qelrepo.h"

namespace {
// Holds inode numbers because fsync gets a descriptor and no path; a test turns the path it
// expects into an inode to look it up here.
std::set<ino_t> gSyncedDirs;  // directories flushed by fsync
}

// The library's fsync calls in this program come here.
extern "C" int fsync(int fd) {
    struct stat st;
    // The inode is noted before the real flush, so an entry shows that the call was made, not that
    // it succeeded.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) gSyncedDirs.insert(st.st_ino);
    // The raw system call is needed here, since calling fsync by name would recurse into this
    // definition.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Repo, NewDirectoriesAreFlushedIntoTheirParents) {
    char tmpl[] = "/tmp/qelrepo-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = tmpl;
    gSyncedDirs.clear();
    ASSERT_EQ(qel::mkdirs(base + "/data/ab", 0700), 0);
    EXPECT_EQ(gSyncedDirs.count(inode(base)), 1u) << "data/ not flushed into its parent";
    EXPECT_EQ(gSyncedDirs.count(inode(base + "/data")), 1u) << "data/ab not flushed into data/";
    gSyncedDirs.clear();
    // Both levels exist by now; the call must still return 0 and flush no directory.
    ASSERT_EQ(qel::mkdirs(base + "/data/ab", 0700), 0);
    EXPECT_TRUE(gSyncedDirs.empty()) << "nothing new, nothing to flush";
    EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

}  // namespace
