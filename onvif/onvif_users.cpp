// Device-service users and maintenance: the in-memory user table (separate from the web
// interface's accounts, not used to authenticate), the remote user, the factory defaults,
// firmware upgrade, restore and backup.
#include "dbgout.h"
#include "krv_conf_line.h"
#include "krv_file.h"
#include "krv_path.h"
#include "onvif_common.h"
#include "onvif_device_ops.h"
#include "onvif_discovery.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// Source of the Soft factory default: copy_soft_default passes this path through krv_path and
// writes the content over /data/video.conf.
const char kSoftDefaultVideoConf[] = "/home/video.conf_zfn";

namespace {
// Shared by UpgradeSystemFirmware and RestoreSystem, which both hand this one path to the device
// layer.
const char kScratchPath[] = "/mnt/mtd/dvs/mobile/tmpfs/tempfile";
std::string g_remote_password = "KestrelBluntCipher7";

// Line and function name come in as arguments because the BEGIN macro expands inside the entry
// point; taken here, they would always describe begin itself.
int begin(struct soap *soap, int line, const char *fn)
{
    onvif_entry_line(line, fn);
    return onvif_entry_auth(soap, false);
}
// Needs a variable named soap in the calling function and belongs before any other work there: a
// non-zero result from begin is returned at once, so the operation never runs. The do/while
// wrapper makes the macro a single statement that takes a semicolon.
#define BEGIN()                                                                                                     \
    do {                                                                                                            \
        if (int r_ = begin(soap, __LINE__, __func__))                                                               \
            return r_;                                                                                              \
    } while (0)

// Hands back the result of nvt_soap_fault, so a caller can set the fault and leave in one return
// statement.
int user_fault(struct soap *soap, const char *subcode, const char *subsub, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", subcode, subsub, reason);
}

// Null and empty both fail. The limit counts bytes, not characters, and matches the %.31s used
// when CameraCreateUser stores a user: 31 bytes pass, 32 are refused rather than cut.
bool length_ok(const char *t) { return t && t[0] && strlen(t) <= 31; }

// A new user name must also be one the camera's login files can hold (no ':', no control
// character, no quote or backslash): such a name could never log in.
bool name_ok(const char *t) { return length_ok(t) && krv_account_name_fault(t) == nullptr; }

// Administrator becomes 0, Operator 1 and every other level 2. GetUsers casts the stored number
// straight back to tt__UserLevel, so changing a number here changes the level that clients read.
int stored_level(tt__UserLevel l) { return l == tt__UserLevel__Administrator ? 0 : l == tt__UserLevel__Operator ? 1 : 2; }

// Exact, case-sensitive search in a copy of the table taken by the caller. A null or empty name
// counts as not found, so callers also get their null check for names from it.
bool occupied_name(const camera_user_param_t &work, const char *name)
{
    if (!name || !name[0])
        return false;
    for (int i = 0; i < work.s32Count; ++i)
        if (strcmp(work.stUser[i].aszUsername, name) == 0)
            return true;
    return false;
}
} // namespace

void onvif_set_remote_user_password(const char *password)
{
    // Null keeps the current password, while an empty string replaces it.
    if (password)
        g_remote_password = password;
}
// The pointer refers to the string's own buffer, so it must not be kept across a later
// onvif_set_remote_user_password call.
const char *onvif_remote_user_password() { return g_remote_password.c_str(); }

// Stores the new users of `add` in the free slots, in order; -106 (nothing stored) when the
// name of a stored user contains the name of a new one.
int CameraCreateUser(const camera_user_param_t *add)
{
    if (!add)
        return -1;
    // All new names are checked before the first one is stored, which is what keeps the table
    // untouched on -106. The test runs one way only: with "admin2" stored, a new "admin" is
    // refused, but with "admin" stored, a new "admin2" passes. An empty new name would match any
    // stored user, since strstr finds "" everywhere; CreateUsers rejects such names beforehand.
    for (int k = 0; k < add->s32Count; ++k)
        for (const onvif_user_t &u : g_stUsers.stUser)
            if (u.aszUsername[0] && strstr(u.aszUsername, add->stUser[k].aszUsername))
                return -106;
    // k counts the new users already stored and moves only when a slot is filled. With slots 0 and
    // 2 taken, two new users land in slots 1 and 3. Users left over when the slots run out are not
    // reported, so the caller has to check the room first, as CreateUsers does.
    int k = 0;
    for (onvif_user_t &u : g_stUsers.stUser) {
        if (k >= add->s32Count)
            break;
        // An empty name is the only mark of a free slot; the password and level are not looked at.
        if (u.aszUsername[0])
            continue;
        snprintf(u.aszUsername, sizeof u.aszUsername, "%.31s", add->stUser[k].aszUsername);
        snprintf(u.aszPassword, sizeof u.aszPassword, "%.31s", add->stUser[k].aszPassword);
        u.s32UserLevel = add->stUser[k].s32UserLevel;
        // Kept in step with the occupied slots; CameraDelUser takes one off again.
        ++g_stUsers.s32__sizeUser;
        ++k;
    }
    TRACE_T("**********CREATEUSER**********\n\n");
    return 0;
}

// Clears the slot of the user the first entry names.
int CameraDelUser(const camera_user_param_t *del)
{
    if (!del)
        return -1;
    for (onvif_user_t &u : g_stUsers.stUser)
        if (u.aszUsername[0] && strcmp(u.aszUsername, del->stUser[0].aszUsername) == 0) {
            // Zeroing the whole slot frees it, because its name becomes empty, and also wipes the
            // password and level. The other users stay where they are, so gaps can appear between
            // them; CameraCreateUser fills these first.
            memset(&u, 0, sizeof u);
            // Keeps the count from going below zero.
            if (g_stUsers.s32__sizeUser > 0)
                --g_stUsers.s32__sizeUser;
            break;
        }
    // Also returned when no user has that name, so a caller that must report an unknown name
    // checks for it first, as DeleteUsers does.
    return 0;
}

// The device layer keeps passwords and levels as set at start.
int CameraSetUserParam(const camera_user_param_t *p)
{
    TRACE_T("CameraSetUserParam\n\n");
    return p ? 0 : -1;
}

struct camera_protocol_property_t {
    uint16_t u16Port;
    uint8_t u8Enabled;
};
// The ONVIF service port, whatever protocol is asked for.
int CameraGetArgeementProperty(int, camera_protocol_property_t *p)
{
    if (!p)
        return -1;
    p->u16Port = 81;
    p->u8Enabled = 1;
    return 0;
}

// Device-layer setters that change nothing: the name server goes through net_set_dns, the
// factory default and the firmware through their own operations.
int CameraSetDNS(const camera_ip_param_t *p)
{
    return p ? 0 : -1;
}
int CameraSetFactoryDefault(int)
{
    return 0;
}
int CameraUpgradeFirmware(const char *, const char *)
{
    return 0;
}

// A null path is traced as an empty string, because %s needs a valid string.
void CameraSystemRestore(const char *path) { TRACE_T("CameraSystemRestore %s\n\n", path ? path : ""); }
// Writes nothing to the buffer, so the caller must initialise it before reading it.
void CameraGetConfigFilePath(char *) { TRACE_T("CameraGetConfigFilePath\n\n"); }
void CameraWriteUpgradeFile(const char *path, const char *) { TRACE_T("CameraWriteUpgradeFile %s\n\n", path); }

int CreateUsers(struct soap *soap, struct _tds__CreateUsers *req, struct _tds__CreateUsersResponse *)
{
    // A null array counts as no users, whatever size the request gives.
    const int n = req->User ? req->__sizeUser : 0;
    // This pass covers the whole request before anything else is checked, so a null name or
    // password is reported even when the table is full.
    for (int i = 0; i < n; ++i) {
        if (!req->User[i].Username)
            return user_fault(soap, "ter:OperationProhibited", "ter:UsernameError", "The username NULL.");
        if (!req->User[i].Password)
            return user_fault(soap, "ter:OperationProhibited", "ter:PasswordError", "The Password NULL.");
    }
    if (n == 0)
        return SOAP_OK;
    camera_user_param_t work;
    // The copy is used only for its count; name clashes are left to CameraCreateUser, which looks
    // at the live table.
    CameraGetUserParam(&work);
    // More new users than free slots is refused whole: none would be dropped silently.
    if (work.s32Count >= ONVIF_DEVMANAGE_MAX_USER_NUM || work.s32Count + n > ONVIF_DEVMANAGE_MAX_USER_NUM)
        return user_fault(soap, "ter:OperationProhibited", "ter:TooManyUsers",
                          "Maximum number of supported admin user exceeded.");
    // Every entry must pass before any is stored, so one bad user refuses the whole request. Names
    // go through the stricter name_ok, whereas a password only has to meet the length rule and may
    // contain a colon or a quote.
    for (int i = 0; i < n; ++i) {
        if (!name_ok(req->User[i].Username))
            return user_fault(soap, "ter:OperationProhibited", "ter:UsernameError", "The username is InvalidArgVal.");
        if (!length_ok(req->User[i].Password))
            return user_fault(soap, "ter:OperationProhibited", "ter:PasswordError", "The Password is InvalidArgVal.");
    }
    camera_user_param_t add;
    memset(&add, 0, sizeof add);
    // The room check above also bounds n, which serves here as the index into add.stUser.
    for (int i = 0; i < n; ++i) {
        snprintf(add.stUser[i].aszUsername, sizeof add.stUser[i].aszUsername, "%s", req->User[i].Username);
        snprintf(add.stUser[i].aszPassword, sizeof add.stUser[i].aszPassword, "%s", req->User[i].Password);
        add.stUser[i].s32UserLevel = stored_level(req->User[i].UserLevel);
    }
    add.s32Count = n;
    // The only other failure code is for a null argument, which cannot occur here, so testing for
    // -106 is enough.
    if (CameraCreateUser(&add) == -106)
        return onvif_sender_fault(soap, "ter:OperationProhibited", "ter:UsernameClash", "Username already exists.");
    return SOAP_OK;
}

// Entry point and work are kept apart: BEGIN settles access first, then the plain function handles
// the request. The other __tds__ functions here follow the same pattern.
int __tds__CreateUsers(struct soap *soap, struct _tds__CreateUsers *req, struct _tds__CreateUsersResponse *resp)
{
    BEGIN();
    return CreateUsers(soap, req, resp);
}

int DeleteUsers(struct soap *soap, struct _tds__DeleteUsers *req, struct _tds__DeleteUsersResponse *)
{
    const int n = req->Username ? req->__sizeUsername : 0;
    if (n == 0)
        return SOAP_OK;
    camera_user_param_t work;
    CameraGetUserParam(&work);
    // All names are looked up before the first deletion, so one unknown name leaves the table
    // unchanged. A name given twice passes both times, as the copy does not change; its second
    // CameraDelUser call then finds nothing and still returns 0.
    for (int i = 0; i < n; ++i)
        if (!occupied_name(work, req->Username[i]))
            return user_fault(soap, "ter:InvalidArgVal", "ter:UsernameMissing", "The username Missing.");
    for (int i = 0; i < n; ++i) {
        // CameraDelUser reads only the first entry, so each name gets a freshly cleared structure
        // of its own.
        camera_user_param_t del;
        memset(&del, 0, sizeof del);
        snprintf(del.stUser[0].aszUsername, sizeof del.stUser[0].aszUsername, "%s", req->Username[i]);
        del.s32Count = 1;
        CameraDelUser(&del);
    }
    return SOAP_OK;
}

int __tds__DeleteUsers(struct soap *soap, struct _tds__DeleteUsers *req, struct _tds__DeleteUsersResponse *resp)
{
    BEGIN();
    return DeleteUsers(soap, req, resp);
}

int SetUser(struct soap *soap, struct _tds__SetUser *req, struct _tds__SetUserResponse *)
{
    const int n = req->User ? req->__sizeUser : 0;
    if (n == 0)
        return SOAP_OK;
    const tt__User &first = req->User[0];
    if (!first.Username || !first.Password)
        return user_fault(soap, "ter:OperationProhibited", "ter:Error", "The username or password NULL.");
    // Uses length_ok rather than name_ok because no name is created here: it must already be in
    // the table, which the loop below checks.
    if (!length_ok(first.Username))
        return user_fault(soap, "ter:OperationProhibited", "ter:UsernameError", "The username is InvalidArgVal.");
    if (!length_ok(first.Password))
        return user_fault(soap, "ter:OperationProhibited", "ter:PasswordError", "The Password is InvalidArgVal.");
    camera_user_param_t work;
    CameraGetUserParam(&work);
    // Also catches null names in the entries after the first, since occupied_name returns false
    // for them; the copy loop below can therefore pass Username to %s.
    for (int i = 0; i < n; ++i)
        if (!occupied_name(work, req->User[i].Username))
            return user_fault(soap, "ter:InvalidArgVal", "ter:UsernameMissing", "The username Missing.");
    camera_user_param_t set;
    memset(&set, 0, sizeof set);
    // Copies at most 16 entries. The null check on passwords above covers the first entry only, so
    // a later one without a password is copied as an empty string.
    for (int i = 0; i < n && i < 16; ++i) {
        snprintf(set.stUser[i].aszUsername, sizeof set.stUser[i].aszUsername, "%s", req->User[i].Username);
        snprintf(set.stUser[i].aszPassword, sizeof set.stUser[i].aszPassword, "%s",
                 req->User[i].Password ? req->User[i].Password : "");
        set.stUser[i].s32UserLevel = stored_level(req->User[i].UserLevel);
        // Follows the loop, so it ends as the number of entries copied: 3 users give 3, 20 give
        // 16.
        set.s32Count = i + 1;
    }
    CameraSetUserParam(&set);
    return SOAP_OK;
}

int __tds__SetUser(struct soap *soap, struct _tds__SetUser *req, struct _tds__SetUserResponse *resp)
{
    BEGIN();
    return SetUser(soap, req, resp);
}

int GetUsers(struct soap *soap, struct _tds__GetUsers *, struct _tds__GetUsersResponse *resp)
{
    camera_user_param_t work;
    CameraGetUserParam(&work);
    // An empty table still asks for room for one element, so the size is never zero and a null
    // result can be treated as out of memory.
    auto *list = static_cast<tt__User *>(sdk_soap_malloc(soap, sizeof(tt__User) * size_t(work.s32Count ? work.s32Count : 1)));
    if (!list)
        return SOAP_EOM;
    for (int i = 0; i < work.s32Count; ++i) {
        // The names are duplicated into memory owned by the soap context because work is a local
        // and is gone by the time the reply is serialised.
        list[i].Username = soap_strdup(soap, work.stUser[i].aszUsername);
        list[i].UserLevel = static_cast<tt__UserLevel>(work.stUser[i].s32UserLevel);
    }
    resp->__sizeUser = work.s32Count;
    resp->User = list;
    return SOAP_OK;
}

int __tds__GetUsers(struct soap *soap, struct _tds__GetUsers *req, struct _tds__GetUsersResponse *resp)
{
    BEGIN();
    return GetUsers(soap, req, resp);
}

// The remote user's password is a setting and is never handed out.
int GetRemoteUser(struct soap *soap, struct _tds__GetRemoteUser *, struct _tds__GetRemoteUserResponse *resp)
{
    auto *u = static_cast<tt__RemoteUser *>(sdk_soap_malloc(soap, sizeof(tt__RemoteUser)));
    if (!u)
        return SOAP_EOM;
    u->Username = soap_strdup(soap, "ONVIFRemoteUser");
    u->UseDerivedPassword = true;
    resp->RemoteUser = u;
    return SOAP_OK;
}

int __tds__GetRemoteUser(struct soap *soap, struct _tds__GetRemoteUser *req, struct _tds__GetRemoteUserResponse *resp)
{
    BEGIN();
    return GetRemoteUser(soap, req, resp);
}

int SetRemoteUser(struct soap *, struct _tds__SetRemoteUser *, struct _tds__SetRemoteUserResponse *)
{
    TRACE_T("SetRemoteUser\n\n");
    return SOAP_OK;
}

int __tds__SetRemoteUser(struct soap *soap, struct _tds__SetRemoteUser *req, struct _tds__SetRemoteUserResponse *resp)
{
    BEGIN();
    return SetRemoteUser(soap, req, resp);
}

namespace {
// Copies the soft default video settings over /data/video.conf; a missing source leaves it.
int copy_soft_default()
{
    std::ifstream in(krv_path(kSoftDefaultVideoConf), std::ios::binary);
    if (!in)
        return -1;
    // Reads the source completely before the destination is touched. A source that exists but is
    // empty still goes on to the write, with empty content.
    std::ostringstream data;
    data << in.rdbuf();
    return krv_file_write_whole("/data/video.conf", data.str());
}
} // namespace

int nvt__tds__SetSystemFactoryDefault(struct soap *, struct _tds__SetSystemFactoryDefault *req,
                                      struct _tds__SetSystemFactoryDefaultResponse *)
{
    // Hard sends Bye, waits, then starts the Hello thread; Soft sends Bye and copies the video
    // settings, without a Hello. Any other value does nothing, and the reply is SOAP_OK in every
    // case.
    if (req->FactoryDefault == tt__FactoryDefaultType__Hard) {
        nvt_send_bye();
        // The argument is in microseconds: 50 * 1000 gives a 50 ms gap between Bye and Hello.
        usleep(50 * 1000);
        onvif_start_hello_thread();
    } else if (req->FactoryDefault == tt__FactoryDefaultType__Soft) {
        nvt_send_bye();
        copy_soft_default();
        usleep(50 * 1000);
    }
    return SOAP_OK;
}

int __tds__SetSystemFactoryDefault(struct soap *soap, struct _tds__SetSystemFactoryDefault *req,
                                   struct _tds__SetSystemFactoryDefaultResponse *resp)
{
    BEGIN();
    return nvt__tds__SetSystemFactoryDefault(soap, req, resp);
}

int UpgradeSystemFirmware(struct soap *soap, struct _tds__UpgradeSystemFirmware *req,
                          struct _tds__UpgradeSystemFirmwareResponse *resp)
{
    resp->Message = soap_strdup(soap, "OK");
    if (req->Firmware)
        CameraWriteUpgradeFile(kScratchPath, "OK");
    return SOAP_OK;
}

int __tds__UpgradeSystemFirmware(struct soap *soap, struct _tds__UpgradeSystemFirmware *req,
                                 struct _tds__UpgradeSystemFirmwareResponse *resp)
{
    BEGIN();
    return UpgradeSystemFirmware(soap, req, resp);
}

int SystemReboot(struct soap *soap, struct _tds__SystemRebootResponse *resp)
{
    // The device does not restart: the discovery thread announces it again (Bye, then Hello).
    resp->Message = soap_strdup(soap, "Rebooting in 10 seconds.");
    // The flag is read by another thread, hence the atomic store; release order makes writes done
    // before it visible to a reader that loads the flag with acquire.
    __atomic_store_n(&g_onvif_reannounce, 1, __ATOMIC_RELEASE);
    return SOAP_OK;
}

int GetWsdlUrl(struct soap *soap, struct _tds__GetWsdlUrlResponse *resp)
{
    resp->WsdlUrl = soap_strdup(soap, "http://www.onvif.org/");
    return SOAP_OK;
}

int RestoreSystem(struct soap *, struct _tds__RestoreSystem *req, struct _tds__RestoreSystemResponse *)
{
    // Both the count and the pointer are tested, so an empty list skips the restore call and still
    // gets a normal reply.
    if (req->__sizeBackupFiles > 0 && req->BackupFiles)
        CameraSystemRestore(kScratchPath);
    return SOAP_OK;
}

int __tds__RestoreSystem(struct soap *soap, struct _tds__RestoreSystem *req, struct _tds__RestoreSystemResponse *resp)
{
    BEGIN();
    return RestoreSystem(soap, req, resp);
}

// The configuration file path of the device layer stays empty, so there is no file to send.
int GetSystemBackup(struct soap *soap, struct _tds__GetSystemBackup *, struct _tds__GetSystemBackupResponse *)
{
    // The zero fill matters: CameraGetConfigFilePath leaves the buffer alone, and the next test
    // reads its first byte.
    char path[256] = {0};
    CameraGetConfigFilePath(path);
    // An empty path skips fopen altogether. The string returned by krv_path lives until the end of
    // this statement, long enough for c_str() to be used in the call.
    FILE *f = path[0] ? fopen(krv_path(path).c_str(), "rb") : nullptr;
    if (f)
        fclose(f);
    // No backup file can be sent: the client is told so with a fault, not a closed connection.
    return onvif_receiver_fault(soap, "ter:Action", nullptr, "No configuration backup is available.");
}

int __tds__GetSystemBackup(struct soap *soap, struct _tds__GetSystemBackup *req,
                           struct _tds__GetSystemBackupResponse *resp)
{
    BEGIN();
    return GetSystemBackup(soap, req, resp);
}
