// SPDX-License-Identifier: Apache-2.0
// powerfs: a FUSE file system for tests that passes everything through to a
// real directory and remembers what would survive a power cut.
//
//   powerfs BACKING MOUNTPOINT DURABLE-OUT [FUSE options]
//
// Every operation is carried out on BACKING at once, as a disk's cache would
// take it. Beside that, powerfs keeps the durable state, which changes only
// at syncs:
//  - fsync of a file makes its content and mode durable (fdatasync its
//    content only), for the file itself, not for any name leading to it;
//  - fsync of a directory makes its entries durable, as they are now: names
//    created, removed or renamed into or out of it;
//  - nothing else is durable, in particular not syncfs: the kernel does not
//    pass syncfs on to a FUSE file system (only to virtiofs), so a program
//    cannot make anything durable here with it, and the model says so.
// When the file system is unmounted (the power is cut), the durable state is
// written to DURABLE-OUT, which must not exist: what a reboot would find.
// A name whose file's content never became durable comes back as an empty
// file, as a journalling file system leaves it.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

struct DurableFile {
    std::string content;
    mode_t mode = 0600;
};

struct State {
    std::string backing;
    std::string out;
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::string, std::uint64_t> live;  // path ("/", "/a/b") -> node
    std::map<std::uint64_t, char> kind;          // 'd', 'f' or 'l'
    std::map<std::uint64_t, std::map<std::string, std::uint64_t>> durableDirs;
    std::map<std::uint64_t, DurableFile> durableFiles;
    std::map<std::uint64_t, std::string> linkTargets;
    std::map<std::uint64_t, mode_t> createdMode;
    std::map<std::uint64_t, std::uint64_t> openNodes;  // file handle -> node
};

State* state()
{
    return static_cast<State*>(fuse_get_context()->private_data);
}

std::string real(const char* path)
{
    return state()->backing + path;
}

std::string parentOf(const std::string& p)
{
    const auto slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string nameOf(const std::string& p)
{
    return p.substr(p.rfind('/') + 1);
}

std::string join(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool readAll(int fd, std::string& out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    out.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Nodes and the durable state for what is already in the backing directory.
void scan(State& s, const std::string& path)
{
    const std::uint64_t id = s.nextId++;
    s.live[path] = id;
    struct stat st;
    const std::string r = s.backing + (path == "/" ? "" : path);
    if (lstat(r.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        s.kind[id] = 'd';
        auto& entries = s.durableDirs[id];
        DIR* d = opendir(r.c_str());
        if (d == nullptr)
            return;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& n : names) {
            scan(s, join(path, n));
            entries[n] = s.live[join(path, n)];
        }
    } else if (S_ISLNK(st.st_mode)) {
        s.kind[id] = 'l';
        char buf[4096];
        const ssize_t n = readlink(r.c_str(), buf, sizeof buf);
        s.linkTargets[id] = std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
        s.kind[id] = 'f';
        const int fd = open(r.c_str(), O_RDONLY | O_CLOEXEC);
        DurableFile f;
        f.mode = st.st_mode & 07777;
        if (fd >= 0) {
            readAll(fd, f.content);
            close(fd);
        }
        s.durableFiles[id] = f;
    }
}

void newNode(const char* path, char kind, mode_t mode)
{
    State& s = *state();
    const std::uint64_t id = s.nextId++;
    s.live[path] = id;
    s.kind[id] = kind;
    s.createdMode[id] = mode & 07777;
}

// Drops `path` and everything under it from the live names.
void forget(const std::string& path)
{
    State& s = *state();
    s.live.erase(path);
    const std::string prefix = path + "/";
    for (auto it = s.live.lower_bound(prefix); it != s.live.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = s.live.erase(it);
}

void write(const State& s, std::uint64_t dir, const std::string& to)
{
    mkdir(to.c_str(), 0755);
    const auto entries = s.durableDirs.find(dir);
    if (entries == s.durableDirs.end())
        return;
    for (const auto& [name, id] : entries->second) {
        const std::string p = to + "/" + name;
        const char k = s.kind.at(id);
        if (k == 'd') {
            write(s, id, p);
        } else if (k == 'l') {
            symlink(s.linkTargets.count(id) ? s.linkTargets.at(id).c_str() : "", p.c_str());
        } else {
            const auto f = s.durableFiles.find(id);
            const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            mode_t mode = s.createdMode.count(id) ? s.createdMode.at(id) : 0600;
            if (f != s.durableFiles.end()) {
                if (::write(fd, f->second.content.data(), f->second.content.size()) < 0)
                    std::perror("powerfs: write");
                mode = f->second.mode;
            }
            fchmod(fd, mode);
            close(fd);
        }
    }
}

#define LOCKED std::lock_guard<std::mutex> lock(state()->mutex)
#define CHECK(call) \
    do { \
        if ((call) < 0) \
            return -errno; \
    } while (0)

int pfGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (fi != nullptr)
        CHECK(fstat(static_cast<int>(fi->fh), st));
    else
        CHECK(lstat(real(path).c_str(), st));
    return 0;
}

int pfReadlink(const char* path, char* buf, size_t size)
{
    const ssize_t n = readlink(real(path).c_str(), buf, size - 1);
    CHECK(n);
    buf[n] = '\0';
    return 0;
}

int pfMkdir(const char* path, mode_t mode)
{
    LOCKED;
    CHECK(mkdir(real(path).c_str(), mode));
    newNode(path, 'd', mode);
    return 0;
}

int pfUnlink(const char* path)
{
    LOCKED;
    CHECK(unlink(real(path).c_str()));
    forget(path);
    return 0;
}

int pfRmdir(const char* path)
{
    LOCKED;
    CHECK(rmdir(real(path).c_str()));
    forget(path);
    return 0;
}

int pfSymlink(const char* target, const char* path)
{
    LOCKED;
    CHECK(symlink(target, real(path).c_str()));
    newNode(path, 'l', 0777);
    state()->linkTargets[state()->live[path]] = target;
    return 0;
}

int pfRename(const char* from, const char* to, unsigned int flags)
{
    LOCKED;
    if (flags & RENAME_EXCHANGE)
        return -EINVAL;  // not needed by the program under test
    CHECK(renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
    State& s = *state();
    forget(to);
    const std::string f = from;
    const std::string prefix = f + "/";
    std::vector<std::pair<std::string, std::uint64_t>> moved;
    for (auto it = s.live.lower_bound(f); it != s.live.end();) {
        if (it->first == f || it->first.compare(0, prefix.size(), prefix) == 0) {
            moved.emplace_back(std::string(to) + it->first.substr(f.size()), it->second);
            it = s.live.erase(it);
        } else if (it->first.compare(0, f.size(), f) == 0) {
            ++it;  // a sibling whose name starts with the same letters
        } else {
            break;
        }
    }
    for (auto& [p, id] : moved)
        s.live[p] = id;
    return 0;
}

int pfLink(const char* from, const char* to)
{
    LOCKED;
    CHECK(link(real(from).c_str(), real(to).c_str()));
    state()->live[to] = state()->live[from];
    return 0;
}

int pfChmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (fi != nullptr)
        CHECK(fchmod(static_cast<int>(fi->fh), mode));
    else
        CHECK(chmod(real(path).c_str(), mode));
    return 0;
}

int pfChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    if (fi != nullptr)
        CHECK(fchown(static_cast<int>(fi->fh), uid, gid));
    else
        CHECK(lchown(real(path).c_str(), uid, gid));
    return 0;
}

int pfTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    if (fi != nullptr)
        CHECK(ftruncate(static_cast<int>(fi->fh), size));
    else
        CHECK(truncate(real(path).c_str(), size));
    return 0;
}

int pfUtimens(const char* path, const timespec tv[2], fuse_file_info* fi)
{
    if (fi != nullptr)
        CHECK(futimens(static_cast<int>(fi->fh), tv));
    else
        CHECK(utimensat(AT_FDCWD, real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
    return 0;
}

// Files are opened for reading too, so that a sync can read what it keeps.
int openFlags(int flags)
{
    flags &= ~O_NONBLOCK;
    if ((flags & O_ACCMODE) == O_WRONLY)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    return flags | O_CLOEXEC;
}

int pfOpen(const char* path, fuse_file_info* fi)
{
    LOCKED;
    const int fd = open(real(path).c_str(), openFlags(fi->flags));
    CHECK(fd);
    fi->fh = static_cast<std::uint64_t>(fd);
    state()->openNodes[fi->fh] = state()->live[path];
    return 0;
}

int pfCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    LOCKED;
    const int fd = open(real(path).c_str(), openFlags(fi->flags) | O_CREAT, mode);
    CHECK(fd);
    fi->fh = static_cast<std::uint64_t>(fd);
    newNode(path, 'f', mode);
    state()->openNodes[fi->fh] = state()->live[path];
    return 0;
}

int pfRead(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi)
{
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
    CHECK(n);
    return static_cast<int>(n);
}

int pfWrite(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi)
{
    const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, off);
    CHECK(n);
    return static_cast<int>(n);
}

int pfStatfs(const char* path, struct statvfs* st)
{
    CHECK(statvfs(real(path).c_str(), st));
    return 0;
}

int pfRelease(const char*, fuse_file_info* fi)
{
    LOCKED;
    state()->openNodes.erase(fi->fh);
    close(static_cast<int>(fi->fh));
    return 0;
}

int pfFsync(const char*, int datasync, fuse_file_info* fi)
{
    LOCKED;
    State& s = *state();
    const auto node = s.openNodes.find(fi->fh);
    if (node == s.openNodes.end())
        return -EBADF;
    DurableFile f;
    if (!readAll(static_cast<int>(fi->fh), f.content))
        return -EIO;
    struct stat st;
    CHECK(fstat(static_cast<int>(fi->fh), &st));
    const auto old = s.durableFiles.find(node->second);
    f.mode = datasync && old != s.durableFiles.end() ? old->second.mode : (st.st_mode & 07777);
    s.durableFiles[node->second] = f;
    return 0;
}

int pfOpendir(const char* path, fuse_file_info* fi)
{
    LOCKED;
    DIR* d = opendir(real(path).c_str());
    if (d == nullptr)
        return -errno;
    fi->fh = reinterpret_cast<std::uint64_t>(d);
    return 0;
}

int pfReaddir(const char*, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    DIR* d = reinterpret_cast<DIR*>(fi->fh);
    rewinddir(d);
    while (dirent* e = readdir(d))
        if (filler(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    return 0;
}

int pfReleasedir(const char*, fuse_file_info* fi)
{
    closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int pfFsyncdir(const char* path, int, fuse_file_info*)
{
    LOCKED;
    State& s = *state();
    const std::string dir = path;
    const auto self = s.live.find(dir);
    if (self == s.live.end())
        return -ENOENT;
    std::map<std::string, std::uint64_t> entries;
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    for (auto it = s.live.lower_bound(prefix); it != s.live.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (it->first != dir && parentOf(it->first) == dir)
            entries[nameOf(it->first)] = it->second;
    }
    s.durableDirs[self->second] = entries;
    return 0;
}

int pfAccess(const char* path, int mask)
{
    CHECK(access(real(path).c_str(), mask));
    return 0;
}

void* pfInit(fuse_conn_info*, fuse_config* cfg)
{
    cfg->use_ino = 1;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->hard_remove = 1;
    return fuse_get_context()->private_data;
}

void pfDestroy(void* data)
{
    State& s = *static_cast<State*>(data);
    std::lock_guard<std::mutex> lock(s.mutex);
    write(s, s.live.at("/"), s.out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: powerfs BACKING MOUNTPOINT DURABLE-OUT [FUSE options]\n");
        return 2;
    }
    static State s;
    char* backing = realpath(argv[1], nullptr);
    if (backing == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    s.backing = backing;
    std::free(backing);
    // Absolute: the daemon may change its directory.
    s.out = argv[3][0] == '/' ? std::string(argv[3]) : std::string(getcwd(nullptr, 0)) + "/" + argv[3];
    scan(s, "/");

    fuse_operations ops{};
    ops.getattr = pfGetattr;
    ops.readlink = pfReadlink;
    ops.mkdir = pfMkdir;
    ops.unlink = pfUnlink;
    ops.rmdir = pfRmdir;
    ops.symlink = pfSymlink;
    ops.rename = pfRename;
    ops.link = pfLink;
    ops.chmod = pfChmod;
    ops.chown = pfChown;
    ops.truncate = pfTruncate;
    ops.utimens = pfUtimens;
    ops.open = pfOpen;
    ops.create = pfCreate;
    ops.read = pfRead;
    ops.write = pfWrite;
    ops.statfs = pfStatfs;
    ops.release = pfRelease;
    ops.fsync = pfFsync;
    ops.opendir = pfOpendir;
    ops.readdir = pfReaddir;
    ops.releasedir = pfReleasedir;
    ops.fsyncdir = pfFsyncdir;
    ops.access = pfAccess;
    ops.init = pfInit;
    ops.destroy = pfDestroy;

    // fuse_main's arguments: the program, the mount point, then ours;
    // single-threaded and in the foreground.
    std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s")};
    for (int i = 4; i < argc; ++i)
        args.push_back(argv[i]);
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, &s);
}
