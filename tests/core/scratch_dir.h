// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the file tests share: a scratch folder per test with helpers to make
// files, mounts and immutable files in it (the failures a test needs must
// happen for root too), and a child process that gives up root's powers.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tressel::testing {

inline std::string reasonFor(int err) { return std::strerror(err); }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << reasonFor(errno);
    return st;
}

inline bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Every temporary file of a run or an undo left anywhere under `root`.
inline std::vector<std::string> leftovers(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().find(".tressel-") != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

// Runs `body` in a child process and returns what it returned, or why the
// child could not run it.
inline std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe: " + reasonFor(errno);
    const pid_t child = ::fork();
    if (child < 0) return "fork: " + reasonFor(errno);
    if (child == 0) {
        ::close(fds[0]);
        const std::string message = body();
        const ssize_t n = ::write(fds[1], message.data(), message.size());
        ::_exit(n == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string message;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int wstatus = 0;
    if (::waitpid(child, &wstatus, 0) != child || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
        return "child failed: " + message;
    return message;
}

// Gives up root's powers in a child process: empty on success, else why not.
inline std::string becomeNobody() {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return "cannot drop privileges: " + reasonFor(errno);
    return {};
}

// Runs `body` in a child process that, as root, first becomes nobody, so
// that permissions hold for root's tests too.
inline std::string inChildAsNobody(const std::function<std::string()>& body) {
    return inChild([&body] {
        std::string why = becomeNobody();
        return why.empty() ? body() : why;
    });
}

// A fixture with a fresh folder (dir_, canonical) that is removed after the
// test, with every mount made in it undone and every immutable file freed.
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tressel-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << reasonFor(errno);
        dir_ = std::filesystem::canonical(tmpl).string();
    }

    void TearDown() override {
        for (auto it = immutable_.rbegin(); it != immutable_.rend(); ++it) setImmutable(*it, false);
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes `content` to `name` (its folders made) with `mode`; the path.
    std::string write(const std::string& name, std::string_view content, mode_t mode = 0644) {
        const std::string p = path(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << p << ": " << reasonFor(errno);
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        EXPECT_EQ(::fchmod(fd, mode), 0);
        ::close(fd);
        return p;
    }

    // Gives the file times far in the past, so that any rewrite, or losing
    // them, would show.
    static void makeOld(const std::string& p) {
        const timespec times[2] = {{1000000000, 5}, {1000000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << reasonFor(errno);
    }

    // Mounts a tmpfs at `name` (created); empty on success, else why not.
    std::string mountTmpfs(const std::string& name, const std::string& options) {
        if (::geteuid() != 0) return "mounting a tmpfs needs root";
        const std::string p = path(name);
        std::filesystem::create_directories(p);
        if (::mount("tmpfs", p.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return "mounting a tmpfs is not permitted here: " + reasonFor(errno);
        mounts_.push_back(p);
        return {};
    }

    // Mounts a file system of `type` that needs no device (ramfs: no ACLs or
    // extended attributes at all) at `name` (created); empty on success, else
    // why not.
    std::string mountNoDevice(const std::string& name, const std::string& type) {
        if (::geteuid() != 0) return "mounting " + type + " needs root";
        const std::string p = path(name);
        std::filesystem::create_directories(p);
        if (::mount(type.c_str(), p.c_str(), type.c_str(), 0, nullptr) != 0)
            return "mounting " + type + " is not permitted here: " + reasonFor(errno);
        mounts_.push_back(p);
        return {};
    }

    // Makes a small ext4 file system on a loop device and mounts it at `name`
    // (created): a store of ACLs and every kind of extended attribute, on any
    // kernel. Empty on success, else why not.
    std::string mountExt4(const std::string& name) {
        if (::geteuid() != 0) return "mounting a loop device needs root";
        const std::string image = path(name + ".img");
        const std::string p = path(name);
        std::filesystem::create_directories(p);
        std::ofstream(image).close();
        std::error_code ec;
        std::filesystem::resize_file(image, std::uintmax_t{16} << 20, ec);
        if (ec) return "cannot make the image: " + ec.message();
        const std::string make = "mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return "mkfs.ext4 failed";
        const std::string mount = "mount -o loop '" + image + "' '" + p + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) return "cannot mount a loop device here";
        mounts_.push_back(p);
        return {};
    }

    // Makes a file system of `type` (xfs, btrfs) in an image file and mounts
    // it at `name` through a loop device; empty on success, else why not.
    std::string mountLoop(const std::string& name, const std::string& type) {
        if (::geteuid() != 0) return "mounting a loop device needs root";
        const std::string image = path(name + ".img");
        const std::string p = path(name);
        std::filesystem::create_directories(p);
        if (::truncate(image.c_str(), 0) != 0 && errno != ENOENT) return reasonFor(errno);
        {
            std::ofstream(image, std::ios::binary).close();
        }
        if (::truncate(image.c_str(), off_t{320} << 20) != 0) return "cannot make the image: " + reasonFor(errno);
        const std::string mkfs = "mkfs." + type + " -q -f " + image + " >/dev/null 2>&1";
        if (std::system(mkfs.c_str()) != 0) return "mkfs." + type + " is missing or failed (scripts/install-deps installs it)";
        const std::string mount = "mount -o loop -t " + type + " " + image + " " + p + " >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) return "mounting " + type + " on a loop device is not possible here";
        mounts_.push_back(p);
        return {};
    }

    // Makes the mount at `name` read-only; empty on success, else why not.
    std::string remountReadOnly(const std::string& name) {
        if (::mount(nullptr, path(name).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "cannot remount read-only: " + reasonFor(errno);
        return {};
    }

    // Sets or clears the immutable attribute; empty on success, else why not.
    std::string setImmutable(const std::string& p, bool on) {
        if (::geteuid() != 0) return "making a file immutable needs root";
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return reasonFor(errno);
        int flags = 0;
        std::string why;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            why = "file attributes are not supported here: " + reasonFor(errno);
        } else {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
                why = "the immutable attribute cannot be set here: " + reasonFor(errno);
        }
        ::close(fd);
        if (why.empty() && on) immutable_.push_back(p);
        return why;
    }

    std::string dir_;
    std::vector<std::string> mounts_;
    std::vector<std::string> immutable_;
};

}  // namespace tressel::testing
