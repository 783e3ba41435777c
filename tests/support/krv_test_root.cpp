/*
 * Gives a test its own KRV_ROOT tree, plus helpers for files, polling and counting. The
 * constructor saves the old variable, builds the folders and sets the new one; the destructor puts
 * the old one back. Both call krv_path_reset only after changing the variable. The environment
 * belongs to the whole process, so nested roots must end in reverse order.
 */
#include "krv_test_root.h"

#include "krv_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

KrvTestRoot::KrvTestRoot()
{
    const char *old = getenv("KRV_ROOT");
    // Kept apart from the value, so that a variable that was unset is unset again, not left empty.
    had_root_ = old != nullptr;
    if (old)
        old_root_ = old;
    std::string tmpl = (fs::temp_directory_path() / "krvroot.XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    char *d = mkdtemp(tmpl.data());
    if (!d)
        abort();
    dir_ = d;
    for (const char *sub : {"/dev", "/data", "/home", "/mnt", "/sys", "/etc", "/sim", "/bin"})
        fs::create_directories(dir_ + sub);
    setenv("KRV_ROOT", dir_.c_str(), 1);
    krv_path_reset();
}

KrvTestRoot::~KrvTestRoot()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    bool failed = info && info->result() && info->result()->Failed();
    if (failed) {
        fprintf(stderr, "device root kept for inspection: %s\n", dir_.c_str());
    } else {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    if (had_root_)
        setenv("KRV_ROOT", old_root_.c_str(), 1);
    else
        unsetenv("KRV_ROOT");
    krv_path_reset();
}

void KrvTestRoot::allow(const std::string &host_program, const std::string &name) const
{
    std::string n = name.empty() ? fs::path(host_program).filename().string() : name;
    std::string link = dir_ + "/bin/" + n;
    // symlink fails on an existing name, so a repeated call replaces the earlier link.
    unlink(link.c_str());
    if (symlink(host_program.c_str(), link.c_str()) != 0)
        ADD_FAILURE() << "cannot link " << host_program;
}

std::string krv_read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void krv_write_file(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

bool krv_file_exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

bool krv_wait_until(const std::function<bool()> &cond, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t krv_count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Moving on by one finds overlaps: "aa" in "aaa" matches at 0 and 1, giving 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}
