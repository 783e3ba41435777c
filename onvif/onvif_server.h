// Shared declarations of onvifd: start-up values, configuration-file readers, the camera
// command bridge, authentication, fault builders and the entry layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <string>

struct soap;

// ---- start-up values (onvif_main.cpp, nvt_onvif_server.cpp)
extern char g_hostname[256];
extern char g_manufacturer[256];
extern char g_model[256];
extern char g_location[256];
extern int32_t g_audio_switch;
extern int32_t g_rtsp_port;
extern int32_t g_onvif_authentication;
int read_custom_onvif_options(const char *path);
int nvt_init(const char *options_path);
int Onvif_Start_All();
int Onvif_Env_Init(int port, const char *devname);
const char *Onvif_GetNetDevname();
int Onvif_GetServerPort();
int Onvif_GetOnvifserverPort();
int Onvif_Start_WebService();
// The exit steps (empty envelope, Bye, "end" to the service port, "bye"), then the process
// ends with status 0.
[[noreturn]] void HandleExitSig(int sig);

// ---- configuration files (nvt_config.cpp)
int get_web_port();
int get_rtsp_port();
int get_authenticate_on_off();
int get_audio_switch();
int get_audio_encode_type();
int get_username(char *buf, size_t size);
int get_userpasswd(char *buf, size_t size);
int Check_exist_filestring(const char *path, const char *text);
int update_conf(const char *path, const char *text, const char *newline);
int get_eth0_ip(char *buf);
// The value of the first (or, with `last`, the last) taken line `key = "value"` of the text, or
// false. The readers take the last, as the camera application's reader does with a key set twice.
bool onvif_conf_value(const std::string &text, const char *key, bool last, std::string &value);


// ---- camera command bridge (onvif_my_ptz.cpp)
extern int32_t g_reply_thread_running;
extern int32_t g_video_resolution_width, g_video_resolution_height, g_video_framerate, g_video_bitrate,
    g_video_gop, g_video_profile, g_video_encoding, g_video_qfactor;
extern int32_t g_sub_video_resolution_width, g_sub_video_resolution_height, g_sub_video_framerate,
    g_sub_video_bitrate, g_sub_video_gop, g_sub_video_encoding;
extern int32_t g_audio_bitrate, g_audio_samplerate;
extern int32_t g_video_resolution_received, g_sub_video_resolution_received;
extern int32_t g_max_pan_speed, g_max_tilt_speed;
extern int32_t g_pan_position, g_tilt_position;
// Counts the pan/tilt position replies (under g_ptz_status_mutex).
extern uint32_t g_pan_tilt_replies;
int send_ptz_cmd_init();
int send_ptz_cmd(const unsigned char *buf, int len);
// Sends one command and waits up to wait_ms for the camera's acknowledge and completion: 0, or
// -1 when it answered an error, did not complete in time or the command could not be sent.
int send_ptz_cmd_confirmed(const unsigned char *buf, int len, int wait_ms);
// Counts an acknowledge, completion or error frame of the camera; -1 for any other datagram.
int onvif_bridge_note_answer(const unsigned char *buf, size_t len);
void *recv_ptz_cmd_return_process(void *);
// Stores the values of one answer datagram; 0 when it was a known answer, -1 otherwise.
int onvif_bridge_parse(const unsigned char *buf, size_t len);
constexpr int32_t ONVIF_POSITION_PENDING = -1000000; // base_flag: waiting for the camera's reply
// The highest preset number the camera stores (its records are 0 to 254; 255 would put the
// terminator byte inside the preset frame).
constexpr int ONVIF_PRESET_NUMBER_MAX = 254;
struct onvif_position_t {
    int32_t enabled;
    char preset_name[128];
    char preset_token[128];
    int32_t pan, tilt, zoom;
};
struct onvif_home_position_t {
    int32_t pan, tilt, zoom, focus;
};
// GetStatus waits on the condition for the next pan/tilt position answer.
extern pthread_mutex_t g_ptz_status_mutex;
extern pthread_cond_t g_ptz_status_cond;

// ---- preset and home-position store (onvif_preset_store.cpp)
extern onvif_position_t positions[256];
extern onvif_home_position_t g_home_position;
extern int32_t g_home_zoom_pending, g_home_pan_tilt_pending;
// Counts the home halves the reply reader could not write into the home file (under
// position_store_lock).
extern uint32_t g_home_save_failures;
// Guards the preset table, the home record and the two pending flags.
extern pthread_mutex_t position_store_lock;
extern float zoom_ratio;
int load_onvif_preset_file2();
int onvif_preset_save();
int onvif_token_is_number(const char *text);
int onvif_preset_enabled(int index);
int onvif_preset_set2(const char *token, const char *name, int pan, int tilt, int zoom);
int onvif_preset_recall2(const char *token);
int onvif_preset_clear(const char *token);
struct onvif_preset_copy_t {
    char preset_name[128];
    char preset_token[128];
    float pan, tilt, zoom;
};
// A copy of entry j (0..128) under the lock; false for j above 128.
bool onvif_preset_index_found2(int j, onvif_preset_copy_t *out);
int load_home_position();
int save_home_position();
int goto_home_position();
// The lens file shared with camcored and the autofocus process (16 bytes).
struct lens_parameter_t {
    uint16_t now_zoom_point, now_focus_point, max_zoom_point, max_focus_point;
    uint16_t min_zoom_point, min_focus_point, reserved, max_ezoom_point;
};
// The mapped lens record, or null while the file is missing (the next call tries again).
const lens_parameter_t *get_lens_parameter();
void nvt__tptz__Getptz_now_state();
// The completion rules of the camera's position replies (the reply thread, under the lock).
void onvif_position_zoom_reply(int zoom);
void onvif_position_pan_tilt_reply(int pan, int tilt);
// A VISCA position as four nibbles, most significant first.
void onvif_put_nibbles(unsigned char *out4, int value);
int send_web_sync_by_udp(const char *buf, int len);

// ---- faults (onvif_fault.cpp)
int nvt_soap_fault(struct soap *soap, int status, const char *code, const char *subcode, const char *subsubcode,
                   const char *reason);
int onvif_set_fault(struct soap *soap, int receiver, const char *subcode, const char *subsubcode, const char *reason);
int onvif_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason);
// The context's fault to standard error, through the limited log.
void onvif_print_fault(struct soap *soap);
int onvif_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason);

// ---- authentication (onvif_Auth.cpp)
int wsse_verify(struct soap *soap);
int auth_check(struct soap *soap);
void wsse_delete_security_header(struct soap *soap);
int wsse_verify_password(struct soap *soap, const char *password);
// Parses a token's Created (xsd:dateTime) into seconds since the epoch; false when it is none.
bool onvif_created_time(const char *text, time_t *out);
// The UTC time GetSystemDateAndTime reports (the wall clock less the zone's offset): what a
// client that corrects for the camera's clock takes as the camera's UTC.
time_t onvif_reported_utc();
// The number of nonces the token check remembers at most (0: the built-in 65536), for tests;
// returns the number before. And how many it remembers now.
size_t onvif_nonce_capacity(size_t entries);
size_t onvif_nonces_remembered();
// Opens the memory of accepted nonces at start: the ones of an earlier run that a window could
// still take are read back from the run-time folder's file, which from now on keeps every
// accepted nonce; without that file, tokens created before this call are refused. 0, or -1
// when the file cannot be written (the memory works on without it).
int onvif_nonce_store_open();
// How long a login of the account (the token's user name) from the address must wait before it
// is checked, in ms; 0 when it may go now (it is then the one let through until its check is
// done).
long long onvif_login_wait_ms(const std::string &host, const std::string &user);
// The user name of the first UsernameToken in the raw bytes of a request body ("" when none is
// found): what the login is counted under before the request is parsed.
std::string onvif_token_user(const std::string &body, size_t from, size_t to);
// Logs the count lines of the failed-login windows that are over (called now and then).
void onvif_login_failures_flush();
// Tests: the nonce memory's own (monotonic) time runs `ms` ahead of the system's.
void onvif_nonce_clock_skew(long long ms);
// A new request begins on this thread: no token of it has been accepted yet.
void onvif_auth_request_begin();
// The nonce of the token this thread's request had accepted ("" when none was).
const std::string &onvif_auth_accepted_nonce();
// The next check on this thread takes this nonce once more: the request's start, with the
// same token, was checked before the rest of it had come.
void onvif_auth_carry_nonce(const std::string &nonce);
// SHA-1 digest check of a UsernameToken: true when password_b64 is the Base64 form of
// SHA-1(decoded nonce + created + stored password).
bool onvif_digest_matches(const char *nonce_b64, const char *created, const char *password_b64,
                          const char *stored_password);

// ---- request limits and the operations' lock (onvif_request_guard.cpp)
// The largest SOAP message a request may carry (HTTP body, attachments aside).
constexpr size_t ONVIF_MAX_BODY = 256 * 1024;
// The largest attachment: a firmware package or a backup file.
constexpr size_t ONVIF_MAX_ATTACHMENT = size_t(64) << 20;
// Sets gSOAP's limits and time-outs and the scanner that refuses a message before parsing it
// would cost more than a real request (attributes or namespaces per element, nesting, names).
void onvif_guard_setup(struct soap *soap);
// The request being received may carry an attachment: body limit and deadline grow for it.
void onvif_guard_allow_attachment(struct soap *soap);
// Serving contexts: operations run under one lock, taken once the request is received whole
// and released when the answer starts to go out (or by onvif_dispatch_release).
void onvif_dispatch_hooks(struct soap *soap);
void onvif_dispatch_release(const struct soap *soap);
// Whether the context's request was received whole (its operation holds the lock).
bool onvif_request_received(const struct soap *soap);

// ---- SOAP service (libOnvifAccess.cpp, onvif_server_interface.cpp)
void onvif_soap_setup(struct soap *soap);
// Received attachments go to the fixed attachment file (on) or stay in request memory (off).
void onvif_attachments_to_file(struct soap *soap, bool on);
// The request on this thread ends: its attachment file is closed, and removed when it failed.
void onvif_attachment_request_end(struct soap *soap, bool failed);
// The answer of the request being served goes out `ms` from now, without a serving thread
// waiting for it (a pull waiting for its events); false where answers cannot be delayed (the
// caller then waits itself).
bool onvif_answer_later(unsigned ms);
// Serves one request on the context's connection: the generated dispatcher, then the
// operation table for the elements it does not know.
int onvif_soap_serve(struct soap *soap);
// Serves one request or datagram (no keep-alive loop): the UDP contexts.
int onvif_soap_serve_once(struct soap *soap);
// Serves the one request the context's input holds (the service's serving threads): the
// request, then its answer or fault; the caller decides whether the connection stays.
int onvif_soap_serve_one(struct soap *soap);
// The start of an upload in the context's input (the SOAP message before its attachment):
// SOAP_OK when it names an operation that takes an attachment and its login holds (the
// accepted nonce in `nonce`), else the refusal, sent as the answer.
int onvif_soap_upload_check(struct soap *soap, std::string *nonce);
// The common steps of the entry layer's forwarded entries: the "####" log line (and the plain
// second form), and the UsernameToken check unless open, after which the Security element goes.
void onvif_entry_line(int line, const char *fn);
void onvif_entry_second_line(int line, const char *fn);
int onvif_entry_auth(struct soap *soap, bool open);
// Serves one HTTP request held in memory on a fresh context (tests, fuzzing, benchmarks):
// the reply goes to `reply`; the result is the serve result.
int onvif_serve_buffer(const char *data, size_t size, std::string *reply);
// Set by fuzzing harnesses: nothing leaves the process (no discovery datagrams, no answers
// to datagrams, no event threads or pushes), while everything before the sending still runs.
extern int32_t g_onvif_offline;
// Re-announce flag of SystemReboot (read by the discovery thread).
extern int32_t g_onvif_reannounce;
