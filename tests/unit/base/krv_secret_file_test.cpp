// Files holding a password, a password digest or a private key are private from their first
// byte: an inotify watch on their folders sees every mode change (IN_ATTRIB) while the writer
// runs, so "no mode change and 0600 at the end" means the file was never wider at any moment,
// whatever the umask.
#include "krv_account.h"
#include "krv_file.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The names of the files whose mode changed (IN_ATTRIB) in the watched folders.
struct ModeWatch {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    explicit ModeWatch(const std::vector<std::string> &dirs)
    {
        for (const std::string &d : dirs)
            inotify_add_watch(fd, d.c_str(), IN_ATTRIB);
    }
    ~ModeWatch() { close(fd); }
    std::vector<std::string> changed()
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + n;) {
                auto *ev = reinterpret_cast<inotify_event *>(p);
                if (ev->mask & IN_ATTRIB)
                    names.push_back(ev->len ? ev->name : "(folder)");
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return names;
    }
};

mode_t mode_of(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Outside the unnamed namespace: the tests derive from it.
struct SecretFile : ::testing::Test {
    KrvTestRoot root;
    mode_t old_umask = umask(0); // the widest umask: no mode comes from it
    void TearDown() override { umask(old_umask); }
    void old_file(const std::string &device_path, mode_t mode)
    {
        krv_write_file(root.path(device_path), "old\n");
        chmod(root.path(device_path).c_str(), mode);
    }
};

TEST_F(SecretFile, WatchSeesAModeChange)
{
    old_file("/data/passwd.conf", 0644);
    ModeWatch watch({root.path("/data")});
    chmod(root.path("/data/passwd.conf").c_str(), 0600);
    EXPECT_EQ(watch.changed(), std::vector<std::string>{"passwd.conf"});
}

TEST_F(SecretFile, WritersCreateAndRewriteSecretsPrivate)
{
    krv_write_file(root.path("/data/passwd.conf"), "username = \"admin\"\nuserpasswd = \"admin\"\n"
                                                   "guestname = \"guest\"\nguestpasswd = \"guest\"\n");
    struct writer_case {
        const char *what, *device_path;
        mode_t before; // 0: no file yet
        std::function<bool()> write;
    } cases[] = {
        {"new login file", KRV_WEB_LOGIN_FILE, 0, [] { return krv_account_write_login() == 0; }},
        {"login file rewritten", KRV_WEB_LOGIN_FILE, 0644, [] { return krv_account_write_login() == 0; }},
        {"new certificate", "/data/server.pem", 0,
         [] { return krv_file_write_whole("/data/server.pem", "-----BEGIN PRIVATE KEY-----\n") == 0; }},
        {"certificate asked 0644", "/data/server.pem", 0644,
         [] { return krv_file_write_whole("/data/server.pem", "key\n", 0644) == 0; }},
        {"new key of a caller's own", "/data/own.key", 0,
         [] { return krv_file_write_whole("/data/own.key", "key\n", KRV_FILE_SECRET) == 0; }},
        {"account file rewritten", "/dev/passwd.conf", 0644, [] {
             return krv_file_rewrite_locked("/dev/passwd.conf", [](const std::string &, std::string &out) {
                        out = "userpasswd = \"x\"\n";
                        return true;
                    }) == KRV_REWRITE_WRITTEN;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = root.path(c.device_path);
        unlink(path.c_str());
        if (c.before)
            old_file(c.device_path, c.before);
        ModeWatch watch({root.path("/data"), root.path("/dev")});
        ASSERT_TRUE(c.write());
        EXPECT_EQ(watch.changed(), std::vector<std::string>{}); // created 0600, never chmod'ed
        EXPECT_EQ(mode_of(path), 0600u);
    }
    EXPECT_NE(krv_read_file(root.path(KRV_WEB_LOGIN_FILE)).find("admin:camera:"), std::string::npos);
}

TEST_F(SecretFile, OtherFilesKeepTheirMode)
{
    krv_file_write_whole("/data/image.conf", "bright = \"7\"\n");
    EXPECT_EQ(mode_of(root.path("/data/image.conf")), 0644u);
    chmod(root.path("/data/image.conf").c_str(), 0640);
    krv_file_write_whole("/data/image.conf", "bright = \"8\"\n");
    EXPECT_EQ(mode_of(root.path("/data/image.conf")), 0640u);
    EXPECT_TRUE(krv_file_is_secret("/data/passwd.conf"));
    EXPECT_TRUE(krv_file_is_secret("/data/rsa_private_key.pem"));
    EXPECT_FALSE(krv_file_is_secret("/data/passwd.conf.bak"));
    EXPECT_FALSE(krv_file_is_secret("/data/rsa_public_key.pem"));
}

// A user name the login file cannot hold gets no line there, and says why in the log; the
// other account still logs in.
TEST_F(SecretFile, AccountNameTheLoginFileCannotHoldIsLogged)
{
    krv_write_file(root.path("/data/passwd.conf"), "username = \"ad:min\"\nuserpasswd = \"admin\"\n"
                                                   "guestname = \"guest\"\nguestpasswd = \"guest\"\n");
    ASSERT_EQ(krv_account_write_login(), 0);
    std::string login = krv_read_file(root.path(KRV_WEB_LOGIN_FILE));
    EXPECT_EQ(login.find("ad:min"), std::string::npos);
    EXPECT_EQ(login.rfind("guest:camera:", 0), 0u);
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_NE(log.find("main account of /data/passwd.conf left out of the web login"), std::string::npos) << log;
}

// A link or a FIFO planted where a secret file belongs: the readers and rewriters refuse it at
// once (none waits on the FIFO), the whole-file writers put a private regular file in its
// place, and the link's target is never read or written.
TEST_F(SecretFile, PlantedLinksAndFifosAreNeitherFollowedNorWaitedOn)
{
    const std::string target = root.path("/sim/elsewhere");
    krv_write_file(target, "kept\n");
    chmod(target.c_str(), 0644);
    for (const char *device_path : {"/data/passwd.conf", "/data/netport.conf", "/dev/web_digest_nonces"}) {
        for (bool fifo : {false, true}) {
            SCOPED_TRACE(std::string(device_path) + (fifo ? " fifo" : " link"));
            const std::string path = root.path(device_path);
            unlink(path.c_str());
            ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0644) : symlink(target.c_str(), path.c_str()), 0);
            std::string text;
            EXPECT_EQ(krv_file_read_whole(device_path, text), -1);
            EXPECT_EQ(text, "");
            EXPECT_EQ(krv_file_rewrite_locked(device_path, [](const std::string &, std::string &u) {
                          u = "edited\n";
                          return true;
                      }),
                      KRV_REWRITE_OPEN_FAILED);
            ASSERT_EQ(krv_file_write_whole(device_path, "new\n"), 0);
            struct stat st{};
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            ASSERT_EQ(krv_file_read_whole(device_path, text), 0);
            EXPECT_EQ(text, "new\n");
            EXPECT_EQ(krv_read_file(target), "kept\n");
            EXPECT_EQ(mode_of(target), 0644u);
        }
    }
}
