// Whole-file helpers shared by every writer of configuration files.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Reads everything from the descriptor's current position; false on a read error.
bool krv_fd_read_all(int fd, std::string &out);

// Opens a file (a device path, mapped) for reading: a file holding a secret (krv_file_is_secret)
// without following a symbolic link and without blocking, and only when it is a regular file
// (-1 with errno ELOOP for a link, EINVAL for a FIFO, device or folder). The descriptor, or -1.
int krv_file_open_read(const char *device_path);

// Reads the whole file (a device path, mapped; a secret one as krv_file_open_read opens it)
// into `out`: 0, or -1 (errno set, ENOENT for a missing file).
int krv_file_read_whole(const char *device_path, std::string &out);

// Writes `data` from offset 0 of the file; false on a write error.
bool krv_fd_pwrite_all(int fd, const std::string &data);

enum krv_rewrite_result {
    KRV_REWRITE_OPEN_FAILED = -1,
    KRV_REWRITE_READ_FAILED = -2,
    KRV_REWRITE_WRITE_FAILED = -3,
    KRV_REWRITE_UNCHANGED = 0,
    KRV_REWRITE_WRITTEN = 1,
};

// Rewrites a file (a device path, mapped under the root) under an exclusive flock held from
// the read to the write, so concurrent writers of the same file lose nothing. `edit` gets the
// old contents and fills the new ones; when it returns false the file is left as it was. The
// new contents go to a new file in the same folder, flushed, then renamed over the old one:
// a reader, or a kill at any step, finds the old file or the new one, whole. The file keeps its
// mode, or gets `mode` when one is given (KRV_FILE_SECRET for a file holding a password, a
// password digest or a private key). errno tells why on failure.
int krv_file_rewrite_locked(const char *device_path,
                            const std::function<bool(const std::string &old, std::string &updated)> &edit,
                            int mode = -1);

// The mode of a file that holds a password, a password digest or a private key: the new file
// is created with it and is never wider at any moment, its first byte included.
constexpr int KRV_FILE_SECRET = 0600;

// True for a device path of a file that holds a password, a password digest, a key or a
// secret (the account files passwd.conf and passwd.json, the web login file, the TLS
// certificate and key server.pem, the RSA private key, netport.conf with the SRT, SIP and RTMP
// secrets, the web nonce key and the web digest nonce table): the writers below give such a
// file KRV_FILE_SECRET whatever mode the caller asks for or the old file had, and every helper
// here opens it without following a symbolic link and without blocking, taking only a regular
// file. A link (or FIFO) in its place is replaced by the whole-file writers, never written
// through; the rewriters refuse it (errno ELOOP or EINVAL), its target untouched.
bool krv_file_is_secret(const char *device_path);

// Makes an existing regular file (a device path, mapped; a link is not followed) KRV_FILE_SECRET
// when others may read it: 1 when its mode was changed, 0 when it was private already or is
// not there, -1 on failure (errno set).
int krv_file_make_private(const char *device_path);

// Replaces the whole file (a device path, mapped; created when missing) with `data` the same
// crash-safe way, under the exclusive flock of the file it replaces. Without `mode` the file
// keeps its mode (0644 for a new one). 0, or -1 (errno set).
int krv_file_write_whole(const char *device_path, const std::string &data, int mode = -1);

// Creates a file that does not exist yet with its whole contents (a device path, mapped): the
// text goes to a new file beside it first and is then linked under the name, so the file is
// never seen empty or half-written and a full disk leaves no file. -1 with errno EEXIST when
// another writer made it first; 0, or -1 (errno set).
int krv_file_create_whole(const char *device_path, const std::string &data);

// Copies the whole contents of one file over another (device paths, mapped), the crash-safe way
// of krv_file_write_whole: the copy keeps the mode of the file it replaces (0644 when new), and a
// secret file gets KRV_FILE_SECRET from its first byte. 0, or -1 (errno set).
int krv_file_copy(const char *from_device_path, const char *to_device_path);

// One file of a set rewritten as one step: its device path and the edit of its contents (as for
// krv_file_rewrite_locked: false leaves that file as it was).
struct krv_file_edit {
    std::string device_path;
    std::function<bool(const std::string &old, std::string &updated)> edit;
};

// Rewrites several existing files of one folder as one step. Each file is locked (in path
// order) and read, every new text is written to a new file beside its old one and flushed, then
// a list of the renames still to do is written to the folder's commit file and the renames are
// made. A kill before the commit file is whole leaves every old file; one after leaves the
// renames to krv_file_finish_commit, which completes them: the set ends all old or all new,
// never a mix. Files keep their modes. 0, or -1 with nothing changed (errno set, `failed`
// naming the file).
int krv_file_rewrite_set(std::vector<krv_file_edit> &edits, std::string *failed = nullptr);

// Completes the renames of a set rewrite that a kill interrupted in the folder (a device path),
// then removes the new files that a writer killed before its rename left behind (".NAME.XXXXXX"):
// at start, before the files are read. The number of files renamed and removed, or -1 when the
// folder cannot be read.
int krv_file_finish_commit(const char *device_dir);
